/*
 * Gets a displayable picture out of a camera raw file without developing the sensor data. LibRaw
 * opens the file and unpacks the embedded preview, which goes as a JPEG or as plain pixels to the
 * matching thumbnail helper. The shrunk result is then turned by the orientation LibRaw read from
 * the raw file. A failure at any step ends the call with nothing.
 */
#include "engine/platform/raw_preview.h"

#include <libraw/libraw.h>

#include <memory>
#include <set>

namespace qf::preview {
namespace {

struct LibRawCloser {
  void operator()(libraw_data_t* raw) const { libraw_close(raw); }
};
struct ThumbFreer {
  void operator()(libraw_processed_image_t* image) const { libraw_dcraw_clear_mem(image); }
};

// LibRaw's flip code as a clockwise turn.
int clockwiseForFlip(int flip) {
  switch (flip) {
    // Code 5 is a quarter turn counter-clockwise, hence 270 clockwise. Codes not listed, mirrored
    // ones included, leave the picture as it is.
    case 3: return 180;
    case 5: return 270;
    case 6: return 90;
    default: return 0;
  }
}

}  // namespace

bool isRawExtension(const std::string& lowerExtension) {
  static const std::set<std::string> raw = {"cr2", "cr3", "crw", "nef", "nrw", "arw",
                                            "srf", "sr2", "orf", "raf", "rw2", "pef",
                                            "srw", "x3f", "gpr", "3fr", "raw", "dng"};
  // The match is exact: "cr2" is found, "CR2" and ".cr2" are not.
  return raw.count(lowerExtension) > 0;
}

std::optional<Picture> rawPreview(const std::string& path, int maxPixels) {
  // Without the default callbacks LibRaw writes nothing to standard error.
  std::unique_ptr<libraw_data_t, LibRawCloser> raw(
      libraw_init(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
  if (!raw) return std::nullopt;
  if (libraw_open_file(raw.get(), path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
  if (libraw_unpack_thumb(raw.get()) != LIBRAW_SUCCESS) return std::nullopt;
  int error = 0;
  std::unique_ptr<libraw_processed_image_t, ThumbFreer> thumb(
      libraw_dcraw_make_mem_thumb(raw.get(), &error));
  if (!thumb || error != LIBRAW_SUCCESS) return std::nullopt;

  std::optional<Picture> picture;
  // Both helpers render their result into memory before returning, so the picture outlives thumb,
  // which is freed at the end of this function.
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    picture = thumbnailJpegBuffer(thumb->data, thumb->data_size, maxPixels);
  } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->bits == 8 &&
             (thumb->colors == 1 || thumb->colors == 3)) {
    const size_t needed = static_cast<size_t>(thumb->width) * thumb->height * thumb->colors;
    // thumbnailPixels is given no buffer length, so a short buffer must be refused here. A 160 by
    // 120 preview in 3 colours needs 57600 bytes.
    if (needed == 0 || thumb->data_size < needed) return std::nullopt;
    picture = thumbnailPixels(thumb->data, thumb->width, thumb->height, thumb->colors, maxPixels);
  }
  if (!picture) return std::nullopt;
  // The preview is stored as the sensor saw it; the raw file's orientation
  // (not any the preview's own header claims) turns it upright.
  return rotateClockwise(std::move(*picture), clockwiseForFlip(raw->sizes.flip));
}

}  // namespace qf::preview
