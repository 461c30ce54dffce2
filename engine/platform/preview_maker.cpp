#include "engine/platform/preview_maker.h"

#include <optional>

#include "engine/core/file_io.h"
#include "engine/platform/movie_frame.h"
#include "engine/platform/raw_preview.h"
#include "engine/platform/vips_picture.h"

namespace qf {
namespace {

// The extension of the file's last component, lower-cased (ASCII); "" when
// it has none.
std::string lowerExtension(const std::string& path) {
  const std::string name = fileio::lastComponent(path);
  return name.rfind('.') == 0 ? "" : fileio::lowerExtension(name);
}

// The still picture of a file: a raw file's embedded preview, else whatever
// libvips reads.
std::optional<preview::Picture> stillPreview(const std::string& path, const std::string& ext,
                                             int maxPixels) {
  if (preview::isRawExtension(ext)) {
    if (auto picture = preview::rawPreview(path, maxPixels)) return picture;
  }
  return preview::thumbnailFile(path, maxPixels);
}

}  // namespace

MediaPreviewMaker::MediaPreviewMaker(int maxPixels, int jpegQuality)
    : maxPixels_(maxPixels), quality_(jpegQuality) {}

bool MediaPreviewMaker::write(const std::string& source, const std::string& jpegDest) {
  if (!preview::startVips()) return false;
  vips_error_clear();
  const std::string ext = lowerExtension(source);
  std::optional<preview::Picture> picture = stillPreview(source, ext, maxPixels_);
  if (!picture && preview::isMovieExtension(ext))
    picture = preview::videoFrame(source, maxPixels_);
  if (!picture) return false;
  const std::optional<std::string> jpeg = preview::encodeJpeg(*picture, quality_);
  if (!jpeg) return false;
  return fileio::replaceFile(jpegDest, *jpeg).ok();
}

}  // namespace qf
