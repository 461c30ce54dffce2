// The previews are drawn by a module of their own ("quietframe-previews.so")
// that the engine loads on first use: libvips, LibRaw, FFmpeg and the
// hundred-odd libraries they bring are then loaded only by the commands that
// make previews, and every other command starts without them.
//
// The module has one entry point with C linkage, named previewEntryName:
//   char* qf_preview_jpeg(const char* source, const char* lowerExtension,
//                         int maxPixels, int quality, size_t* length)
// It gives the picture of the file at `source` (its extension lower-cased,
// without the dot, "" when none) as baseline JPEG bytes allocated with
// malloc, which the caller frees, and their number in `length`; or null when
// no picture could be made. It never throws, and may run on several threads
// at once.
#pragma once

#include <cstddef>

namespace qf::preview {

inline constexpr const char* previewModuleName = "quietframe-previews.so";
inline constexpr const char* previewEntryName = "qf_preview_jpeg";

using PreviewEntry = char* (*)(const char* source, const char* lowerExtension, int maxPixels,
                               int quality, size_t* length);

}  // namespace qf::preview
