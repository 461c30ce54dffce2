/*
 * Turns image files, JPEG bytes and raw pixels into small pictures held in memory, and rotates or
 * encodes them. Each thumbnail function first makes sure libvips is started, then checks its input
 * or the loader libvips picked, and builds a shrunken image. That image ends in materialise, which
 * computes the pixels and hands ownership to a Picture. Failures along the way come back as an
 * empty optional.
 */
#include "engine/platform/vips_picture.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace qf::preview {
namespace {

void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Loaders (named by their class) allowed on files from cards and drives: the
// built-in decoders of the photo formats. PDF, SVG and the other loaders
// libvips marks untrusted are never used; ImageMagick only for BMP (below).
bool allowedLoader(const char* loader) {
  // The set holds string_views so that names are compared by content; a set of plain char pointers
  // would compare addresses.
  static const std::set<std::string_view> allowed = {
      "VipsForeignLoadJpegSource",  "VipsForeignLoadPngSource",  "VipsForeignLoadNsgifSource",
      "VipsForeignLoadWebpSource",  "VipsForeignLoadTiffSource", "VipsForeignLoadHeifSource",
  };
  return loader && allowed.count(loader) > 0;
}

// BMP pictures have no built-in libvips loader: ImageMagick's reader takes
// them, and only them. A file qualifies by its "BM" signature, which makes
// ImageMagick decode it as BMP, and by a path both libraries take literally:
// absolute (no "format:" prefix) and not ending in "]" (load options).
bool isBmpFile(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.back() == ']') return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char signature[2] = {0, 0};
  const size_t got = std::fread(signature, 1, 2, file);
  std::fclose(file);
  return got == 2 && signature[0] == 'B' && signature[1] == 'M';
}

// Renders `image` into memory and drops the caller's reference to it.
std::optional<Picture> materialise(VipsImage* image) {
  if (!image) return std::nullopt;
  // libvips computes pixels on demand, so decoding may happen, and fail, only in this copy.
  // Callers therefore keep their source alive until materialise has returned.
  VipsImage* memory = vips_image_copy_memory(image);
  g_object_unref(image);
  if (!memory) return std::nullopt;
  return Picture(memory);
}

VipsAngle angleFor(int clockwise) {
  // The remainder of a negative number is negative in C++, so 360 is added: -90 becomes 270, and
  // 450 becomes 90. Angles that are no quarter turn count as 0.
  switch (((clockwise % 360) + 360) % 360) {
    case 90: return VIPS_ANGLE_D90;
    case 180: return VIPS_ANGLE_D180;
    case 270: return VIPS_ANGLE_D270;
    default: return VIPS_ANGLE_D0;
  }
}

}  // namespace

bool startVips() {
  static std::once_flag once;
  static bool started = false;
  // Threads arriving during the first call wait for it to finish. A failed start also uses up the
  // flag, so it is not tried again and later calls keep returning false.
  std::call_once(once, [] {
    if (VIPS_INIT("quietframe") != 0) return;
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), quietLog, nullptr);
    // The order matters: this blocks the untrusted loaders as a group, ImageMagick's among them,
    // and the next line lifts the block for that family alone. Swapped, BMP files could no longer
    // be read.
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoadMagick", FALSE);  // for BMP only, below
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    started = true;
  });
  return started;
}

Picture::~Picture() {
  if (image_) g_object_unref(image_);
}

Picture& Picture::operator=(Picture&& other) noexcept {
  // Without this test a self-move would release the image and then keep the pointer to it.
  if (this != &other) {
    if (image_) g_object_unref(image_);
    image_ = std::exchange(other.image_, nullptr);
  }
  return *this;
}

int Picture::width() const { return image_ ? vips_image_get_width(image_) : 0; }
int Picture::height() const { return image_ ? vips_image_get_height(image_) : 0; }

std::optional<Picture> thumbnailFile(const std::string& path, int maxPixels) {
  if (!startVips()) return std::nullopt;
  VipsSource* source = vips_source_new_from_file(path.c_str());
  if (!source) return std::nullopt;
  VipsImage* out = nullptr;
  // The loader is chosen from the file's content, not its extension. One that is not allowed
  // leaves out null, which materialise turns into nothing.
  if (allowedLoader(vips_foreign_find_load_source(source))) {
    // The size mode only shrinks: with maxPixels 400, a 4000 by 3000 picture becomes 400 by 300,
    // and a 300 by 200 one keeps its size.
    if (vips_thumbnail_source(source, &out, maxPixels, "size", VIPS_SIZE_DOWN, nullptr) != 0)
      out = nullptr;
  }
  std::optional<Picture> picture = materialise(out);
  g_object_unref(source);
  if (picture || !isBmpFile(path)) return picture;

  const char* loader = vips_foreign_find_load(path.c_str());
  // vips_thumbnail below picks its loader by path, so this makes sure that it is ImageMagick's and
  // that no other loader slips in through the BMP route.
  if (!loader || std::string_view(loader) != "VipsForeignLoadMagickFile") return std::nullopt;
  if (vips_thumbnail(path.c_str(), &out, maxPixels, "size", VIPS_SIZE_DOWN, nullptr) != 0)
    return std::nullopt;
  return materialise(out);
}

std::optional<Picture> thumbnailJpegBuffer(const void* data, size_t size, int maxPixels) {
  if (!startVips() || !data || size == 0) return std::nullopt;
  // The source refers to the caller's bytes without copying them, so data must stay valid until
  // materialise is done.
  VipsSource* source = vips_source_new_from_memory(data, size);
  if (!source) return std::nullopt;
  const char* loader = vips_foreign_find_load_source(source);
  VipsImage* out = nullptr;
  if (loader && std::string_view(loader) == "VipsForeignLoadJpegSource") {
    // no_rotate leaves the turning to the caller: rawPreview rotates by the raw file's
    // orientation, and a turn here would come on top of it.
    if (vips_thumbnail_source(source, &out, maxPixels, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE,
                              nullptr) != 0)
      out = nullptr;
  }
  std::optional<Picture> picture = materialise(out);
  g_object_unref(source);
  return picture;
}

std::optional<Picture> thumbnailPixels(const uint8_t* pixels, int width, int height, int bands,
                                       int maxPixels) {
  if (!startVips() || !pixels || width <= 0 || height <= 0 || (bands != 1 && bands != 3))
    return std::nullopt;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * bands;
  VipsImage* in =
      vips_image_new_from_memory_copy(pixels, size, width, height, bands, VIPS_FORMAT_UCHAR);
  if (!in) return std::nullopt;
  VipsImage* out = nullptr;
  if (vips_thumbnail_image(in, &out, maxPixels, "size", VIPS_SIZE_DOWN, nullptr) != 0)
    out = nullptr;
  // The image behind out holds its own reference to in, so ours can go before the pixels are
  // computed.
  g_object_unref(in);
  return materialise(out);
}

std::optional<Picture> rotateClockwise(Picture picture, int degrees) {
  const VipsAngle angle = angleFor(degrees);
  // The picture was passed by value and is moved back out, so no pixels are copied.
  if (angle == VIPS_ANGLE_D0) return picture;
  VipsImage* out = nullptr;
  if (vips_rot(picture.get(), &out, angle, nullptr) != 0) return std::nullopt;
  return materialise(out);
}

std::optional<std::string> encodeJpeg(const Picture& picture, int quality) {
  if (!picture.get()) return std::nullopt;
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(picture.get(), &buffer, &length, "Q", quality, "strip", TRUE,
                           nullptr) != 0)
    return std::nullopt;
  // The length is given because JPEG data contains zero bytes. libvips allocated the buffer, so it
  // is freed with g_free after the copy.
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

}  // namespace qf::preview
