// The previews module's entry point (see preview_module.h): a still
// preview, else a movie's frame, as JPEG bytes.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "engine/platform/movie_frame.h"
#include "engine/platform/preview_module.h"
#include "engine/platform/raw_preview.h"
#include "engine/platform/vips_picture.h"

namespace qf::preview {
namespace {

// The still picture of a file: a raw file's embedded preview, else whatever
// libvips reads.
std::optional<Picture> stillPreview(const std::string& path, const std::string& ext, int maxPixels) {
  // A raw extension is only a hint: when no embedded preview comes back, libvips still gets the
  // file, so a JPEG renamed to .cr2 keeps its picture.
  if (isRawExtension(ext)) {
    if (auto picture = rawPreview(path, maxPixels)) return picture;
  }
  return thumbnailFile(path, maxPixels);
}

// Movies also go through the still reader first; a frame is decoded only when that gives nothing
// and the extension fits. `length` is written only on success, so it means nothing beside a null
// result.
char* jpegOf(const std::string& source, const std::string& ext, int maxPixels, int quality,
             size_t* length) {
  if (!startVips()) return nullptr;
  vips_error_clear();
  std::optional<Picture> picture = stillPreview(source, ext, maxPixels);
  if (!picture && isMovieExtension(ext)) picture = videoFrame(source, maxPixels);
  if (!picture) return nullptr;
  const std::optional<std::string> jpeg = encodeJpeg(*picture, quality);
  if (!jpeg || jpeg->empty()) return nullptr;
  // The bytes are copied out because the string dies on return and the caller releases the result
  // with free().
  char* out = static_cast<char*>(std::malloc(jpeg->size()));
  if (!out) return nullptr;
  std::memcpy(out, jpeg->data(), jpeg->size());
  *length = jpeg->size();
  return out;
}

}  // namespace
}  // namespace qf::preview

extern "C" __attribute__((visibility("default"))) char* qf_preview_jpeg(const char* source,
                                                                         const char* lowerExtension,
                                                                         int maxPixels, int quality,
                                                                         size_t* length) {
  // The loader casts a bare symbol address to PreviewEntry, so a signature that drifts apart must
  // fail here, at compile time.
  static_assert(std::is_same_v<decltype(&qf_preview_jpeg), qf::preview::PreviewEntry>);
  try {
    return qf::preview::jpegOf(source, lowerExtension, maxPixels, quality, length);
  } catch (...) {
    // No exception may cross the C boundary; a failed allocation, too, becomes "no picture".
    return nullptr;
  }
}
