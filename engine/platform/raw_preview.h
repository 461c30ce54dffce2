// The preview embedded in a camera raw file, read with LibRaw.
//
// Thread safety: rawPreview may run on several threads at once (each call
// has its own LibRaw instance).
#pragma once

#include <optional>
#include <string>

#include "engine/platform/vips_picture.h"

namespace qf::preview {

// True for the lower-cased extensions of camera raw files.
bool isRawExtension(const std::string& lowerExtension);

// The largest preview LibRaw finds in the raw file at `path` (a JPEG, or an
// 8-bit bitmap), shrunk to fit maxPixels by maxPixels and turned upright by
// the raw file's orientation. Nothing when the file is not a raw file LibRaw
// reads or holds no preview.
std::optional<Picture> rawPreview(const std::string& path, int maxPixels);

}  // namespace qf::preview
