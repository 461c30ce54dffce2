#include "engine/core/exif.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "engine/core/file_io.h"

namespace qf::Exif {
namespace {

constexpr int maxSegments = 64;
constexpr size_t tiffReadLimit = 1024 * 1024;

constexpr uint16_t tagExifIfd = 0x8769;
constexpr uint16_t tagDateTimeOriginal = 0x9003;
constexpr uint16_t typeAscii = 2;
constexpr int64_t dateLength = 19;  // "yyyy:MM:dd HH:mm:ss"
constexpr int64_t minDateCount = 19;
constexpr int64_t maxDateCount = 64;

// A file read forward from a descriptor's position, or from bytes in memory:
// byte() gives one byte, take() exactly `count` bytes; nothing on a read
// error or at the end.
class FdBytes {
 public:
  explicit FdBytes(int fd) : fd_(fd) {}
  std::optional<uint8_t> byte() {
    uint8_t b;
    if (fileio::readUpTo(fd_, &b, 1) != 1) return std::nullopt;
    return b;
  }
  bool take(void* into, size_t count) {
    const ssize_t n = fileio::readUpTo(fd_, into, count);
    return n >= 0 && static_cast<size_t>(n) == count;
  }

 private:
  int fd_;
};

class MemoryBytes {
 public:
  explicit MemoryBytes(std::string_view data) : data_(data) {}
  std::optional<uint8_t> byte() {
    if (at_ >= data_.size()) return std::nullopt;
    return static_cast<uint8_t>(data_[at_++]);
  }
  bool take(void* into, size_t count) {
    if (count > data_.size() - at_) return false;
    std::memcpy(into, data_.data() + at_, count);
    at_ += count;
    return true;
  }

 private:
  std::string_view data_;
  size_t at_ = 0;
};

// Bounds-checked readers over TIFF data. Offsets are 64-bit and come from
// 32-bit fields at most, so sums of an offset and a small constant cannot
// overflow.
class TiffReader {
 public:
  TiffReader(std::string_view data, bool littleEndian) : data_(data), little_(littleEndian) {}

  int64_t size() const { return static_cast<int64_t>(data_.size()); }

  std::optional<uint32_t> u16(int64_t offset) const {
    if (!inside(offset, 2)) return std::nullopt;
    uint32_t a = byte(offset), b = byte(offset + 1);
    return little_ ? (a | b << 8) : (a << 8 | b);
  }

  std::optional<uint32_t> u32(int64_t offset) const {
    if (!inside(offset, 4)) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      uint32_t b = byte(offset + (little_ ? 3 - i : i));
      v = v << 8 | b;
    }
    return v;
  }

  // The offset of the first entry of the IFD at `ifd` whose tag is `tag`.
  // Nothing when the IFD is empty or runs past the data before the tag.
  std::optional<int64_t> find(int64_t ifd, uint16_t tag) const {
    auto count = u16(ifd);
    if (!count || *count == 0) return std::nullopt;
    for (int64_t i = 0; i < *count; ++i) {
      int64_t entry = ifd + 2 + 12 * i;
      if (!inside(entry, 12)) return std::nullopt;
      if (*u16(entry) == tag) return entry;
    }
    return std::nullopt;
  }

  std::string_view bytes(int64_t offset, int64_t length) const {
    return data_.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
  }

  bool inside(int64_t offset, int64_t length) const {
    return offset >= 0 && length >= 0 && offset <= size() && length <= size() - offset;
  }

 private:
  uint32_t byte(int64_t offset) const {
    return static_cast<uint8_t>(data_[static_cast<size_t>(offset)]);
  }

  std::string_view data_;
  bool little_;
};

// Up to the first tiffReadLimit bytes from the descriptor's position, read in
// pieces so that a small file costs no more than its size. Nothing on a read
// error.
std::optional<std::string> readHead(int fd) {
  constexpr size_t piece = 64 * 1024;
  std::string data;
  while (data.size() < tiffReadLimit) {
    size_t have = data.size();
    data.resize(have + piece);
    ssize_t n = fileio::readUpTo(fd, data.data() + have, piece);
    if (n < 0) return std::nullopt;
    data.resize(have + static_cast<size_t>(n));
    if (static_cast<size_t>(n) < piece) break;
  }
  return data;
}

template <class Bytes>
std::optional<std::string> exifSegment(Bytes& in) {
  for (int segment = 0; segment < maxSegments; ++segment) {
    auto lead = in.byte();
    if (!lead || *lead != 0xFF) return std::nullopt;
    auto marker = in.byte();
    while (marker && *marker == 0xFF) marker = in.byte();  // fill bytes
    if (!marker) return std::nullopt;

    if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD8)) continue;  // no length
    if (*marker == 0xDA) return std::nullopt;  // start of scan: no metadata after it

    unsigned char len[2];
    if (!in.take(len, 2)) return std::nullopt;
    size_t length = static_cast<size_t>(len[0]) << 8 | len[1];
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes. An empty payload reads as nothing,
    // which ends the search like a truncated one.
    size_t payloadLength = length - 2;
    if (payloadLength == 0) return std::nullopt;
    std::string payload(payloadLength, '\0');
    if (!in.take(payload.data(), payloadLength)) return std::nullopt;

    static constexpr std::string_view exifHeader("Exif\0\0", 6);
    if (*marker == 0xE1 && payload.size() >= exifHeader.size() &&
        std::string_view(payload).substr(0, exifHeader.size()) == exifHeader) {
      return payload.substr(exifHeader.size());
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Date> captureDate(const std::string& path) {
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  unsigned char start[2];
  if (fileio::readUpTo(fd.get(), start, 2) != 2) return std::nullopt;

  std::optional<std::string> tiff;
  if (start[0] == 0xFF && start[1] == 0xD8) {
    tiff = jpegExif(fd.get());
  } else if ((start[0] == 'I' && start[1] == 'I') || (start[0] == 'M' && start[1] == 'M')) {
    (void)::lseek(fd.get(), 0, SEEK_SET);  // a failure to seek is ignored
    tiff = readHead(fd.get());
  }
  if (!tiff) return std::nullopt;
  return tiffDateTime(*tiff);
}

std::optional<Date> captureDateIn(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto b0 = static_cast<uint8_t>(bytes[0]), b1 = static_cast<uint8_t>(bytes[1]);
  std::optional<std::string> tiff;
  if (b0 == 0xFF && b1 == 0xD8) {
    MemoryBytes in(bytes.substr(2));
    tiff = exifSegment(in);
  } else if ((b0 == 'I' && b1 == 'I') || (b0 == 'M' && b1 == 'M')) {
    return tiffDateTime(bytes.substr(0, tiffReadLimit));
  }
  if (!tiff) return std::nullopt;
  return tiffDateTime(*tiff);
}

std::optional<std::string> jpegExif(int fd) {
  FdBytes in(fd);
  return exifSegment(in);
}

std::optional<Date> tiffDateTime(std::string_view tiff) {
  if (tiff.size() < 8) return std::nullopt;
  bool little;
  if (tiff.substr(0, 4) == std::string_view("II\x2A\x00", 4)) {
    little = true;
  } else if (tiff.substr(0, 4) == std::string_view("MM\x00\x2A", 4)) {
    little = false;
  } else {
    return std::nullopt;
  }
  TiffReader r(tiff, little);

  auto ifd0 = r.u32(4);
  if (!ifd0) return std::nullopt;
  auto pointer = r.find(*ifd0, tagExifIfd);
  if (!pointer) return std::nullopt;
  auto exifIfd = r.u32(*pointer + 8);
  if (!exifIfd) return std::nullopt;

  auto entry = r.find(*exifIfd, tagDateTimeOriginal);
  if (!entry) return std::nullopt;
  auto type = r.u16(*entry + 2);
  auto count = r.u32(*entry + 4);
  if (!type || *type != typeAscii || !count || *count < minDateCount || *count > maxDateCount)
    return std::nullopt;

  auto textOffset = r.u32(*entry + 8);
  if (!textOffset || !r.inside(*textOffset, dateLength)) return std::nullopt;
  std::string_view text = r.bytes(*textOffset, dateLength);
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  return localtime::parseExifDate(text);
}

}  // namespace qf::Exif
