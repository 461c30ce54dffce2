// libFuzzer target for the EXIF reader: every input is tried as TIFF data, as
// a whole file (captureDate picks the JPEG or TIFF-based path by its first
// bytes) and as the bytes that follow a JPEG's FF D8 (jpegExif).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/exif.h"
#include "engine/core/file_io.h"

namespace {

// One in-memory file reused for every input.
int inputFile() {
  static const int fd = [] {
    int f = ::memfd_create("exif-fuzz", MFD_CLOEXEC);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qf::Exif::tiffDateTime(bytes);

  int fd = inputFile();
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  if (!qf::fileio::writeAll(fd, data, size)) std::abort();

  // A fresh open of the same file, at offset 0, through its /proc name.
  (void)qf::Exif::captureDate("/proc/self/fd/" + std::to_string(fd));

  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  (void)qf::Exif::jpegExif(fd);
  return 0;
}
