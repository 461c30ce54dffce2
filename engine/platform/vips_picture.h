// Pictures held in memory by libvips, for the preview maker.
//
// A Picture is a decoded image small enough to keep in memory (already shrunk
// to preview size): the helpers below render their result into memory before
// returning, so a Picture never refers to the file or buffer it came from.
//
// Thread safety: every function may run on several threads at once; a
// Picture is used by one thread at a time.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qf::preview {

// Starts libvips once per process: refuses its untrusted loaders (ImageMagick
// excepted, which thumbnailFile uses for BMP only), disables its operation
// cache and silences its log messages. False when libvips could
// not start (then every helper below gives nothing).
bool startVips();

class Picture {
 public:
  explicit Picture(VipsImage* image) : image_(image) {}  // takes the reference
  ~Picture();
  Picture(Picture&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  VipsImage* get() const { return image_; }
  int width() const;
  int height() const;

 private:
  VipsImage* image_ = nullptr;
};

// The file read by one of the allowed loaders (JPEG, PNG, GIF, WebP, TIFF,
// HEIF/AVIF; BMP through ImageMagick's BMP reader), shrunk to fit maxPixels
// by maxPixels (never enlarged) and turned upright by its EXIF orientation.
// Nothing when the file is not such an image or cannot be decoded.
std::optional<Picture> thumbnailFile(const std::string& path, int maxPixels);

// A JPEG held in memory, shrunk the same way but never turned: its own EXIF
// orientation is ignored.
std::optional<Picture> thumbnailJpegBuffer(const void* data, size_t size, int maxPixels);

// Packed 8-bit pixels (`bands` 1 or 3, rows of width * bands bytes, copied),
// shrunk to fit maxPixels by maxPixels.
std::optional<Picture> thumbnailPixels(const uint8_t* pixels, int width, int height, int bands,
                                       int maxPixels);

// The picture turned clockwise by 90, 180 or 270 degrees (0: unchanged).
std::optional<Picture> rotateClockwise(Picture picture, int degrees);

// The picture as a baseline JPEG of the given quality (1..100), without
// metadata.
std::optional<std::string> encodeJpeg(const Picture& picture, int quality);

}  // namespace qf::preview
