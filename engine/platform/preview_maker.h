// PreviewMaker: turns one photo or movie file into a small JPEG picture.
//
// `PreviewMaker` is the narrow interface the engine's thumbnails talk to;
// `MediaPreviewMaker` is the real one. Tests substitute a fake.
//
// MediaPreviewMaker gets its picture in this order:
//   1. A still preview. Camera raw files (by extension: cr2, cr3, crw, nef,
//      nrw, arw, srf, sr2, orf, raf, rw2, pef, srw, x3f, gpr, 3fr, raw, dng)
//      first give the preview embedded in them (LibRaw), turned upright by the
//      raw file's orientation. Every file then may be read by libvips (JPEG,
//      PNG, GIF, WebP, TIFF, HEIF/AVIF, and BMP through ImageMagick; no other
//      loader is used on files from cards), shrunk on load where the format
//      allows and turned upright by its EXIF orientation.
//   2. Else, for movies (by extension, any case: mov, mp4, m4v, avi, mts,
//      m2ts, mpg, mpeg, 3gp), one decoded frame at 1.0 s after the start (the
//      first frame at or after it, reading on from the key frame before it;
//      the last one decoded when the movie ends first), else the first frame
//      at 0.0 s; turned by the video track's rotation and drawn at its pixel
//      aspect. One movie may take at most a few seconds and a bounded number
//      of packets and bytes; past them it gives the frame decoded by then,
//      if any.
// The picture's longest side is at most `maxPixels` (never enlarged); it is
// saved as a baseline JPEG of the given quality without metadata.
//
// The drawing is done by the previews module (preview_module.h), loaded on
// the first write() of the process; without it write() is always false, and
// one warning line says why on standard error.
//
// Thread safety: MediaPreviewMaker holds no mutable state; write() may run on
// several threads at once. libvips is started once per process on first use
// (its operation cache disabled, its warnings silenced); FFmpeg's log output
// is silenced on first use.
#pragma once

#include <string>

namespace qf {

class PreviewMaker {
 public:
  virtual ~PreviewMaker() = default;

  // Writes the picture of the file at `source` as a JPEG file at `jpegDest`,
  // whose folder must exist. The file appears under its final name only
  // when complete (a uniquely named temporary file beside it is renamed over
  // it). True when it was written; false when no picture could be made or
  // the file could not be written, and then nothing is left at `jpegDest`
  // or beside it. Never throws.
  virtual bool write(const std::string& source, const std::string& jpegDest) = 0;
};

class MediaPreviewMaker final : public PreviewMaker {
 public:
  explicit MediaPreviewMaker(int maxPixels = 512, int jpegQuality = 80);

  bool write(const std::string& source, const std::string& jpegDest) override;

 private:
  int maxPixels_;
  int quality_;
};

}  // namespace qf
