/*
 * Checks how Exif reads a capture date out of TIFF and JPEG bytes. A well-formed 88-byte structure
 * from tiff is the starting point; TiffLayout fields and the with helpers bend single parts of it
 * into cases, and segment and exifApp1 wrap it into JPEG data. The parameterised suites hand these
 * bytes to tiffDateTime directly, or to captureDate through a temporary file and captureDateIn
 * from memory, and expectDate compares the result with the one date the cases share. The offset
 * constants must match what tiff writes, since patches and expected truncation points are computed
 * from them.
 */
#include "engine/core/exif.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// A small TIFF structure as cameras write it:
//   0  header ("II*\0" or "MM\0*") with IFD0 at 8
//   8  IFD0, two entries: Model (0x0110), Exif IFD pointer (0x8769) -> 38
//  38  Exif IFD, two entries: ExposureTime (0x829A), DateTimeOriginal (0x9003)
//  68  the date text and its terminating zero (20 bytes); 88 bytes in all
constexpr size_t exifPointerEntry = 8 + 2 + 12;
constexpr size_t exifIfd = 38;
// Comes to 52, past the two-byte entry count and one 12-byte entry. Within an entry the tag is at
// 0, the type at 2, the count at 4 and the value at 8, so dateEntry + 8 = 60 holds the text's
// offset.
constexpr size_t dateEntry = exifIfd + 2 + 12;
constexpr size_t textAt = 68;
const std::string date = "2024:05:01 14:03:22";

// What a case may vary; the defaults give a valid structure, so an initialiser names only what
// differs. The count is written as given, not derived from the text, so the two can disagree.
struct TiffLayout {
  bool little = true;
  uint16_t type = 2;
  uint32_t count = 20;
  std::string text = date;
};

void put16(std::string& s, size_t at, uint32_t v, bool little) {
  // Grows the string only when the field lies past its end, so the same helper serves both for
  // building and for patching in place.
  if (s.size() < at + 2) s.resize(at + 2);
  s[at] = static_cast<char>(little ? v : v >> 8);
  s[at + 1] = static_cast<char>(little ? v >> 8 : v);
}

void put32(std::string& s, size_t at, uint32_t v, bool little) {
  if (s.size() < at + 4) s.resize(at + 4);
  // The value 8 becomes 08 00 00 00 in little-endian order and 00 00 00 08 in big-endian order.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * (little ? i : 3 - i)));
}

void putEntry(std::string& s, size_t at, uint16_t tag, uint16_t type, uint32_t count,
              uint32_t value, bool little) {
  put16(s, at, tag, little);
  put16(s, at + 2, type, little);
  put32(s, at + 4, count, little);
  put32(s, at + 8, value, little);
}

std::string tiff(const TiffLayout& t = {}) {
  bool le = t.little;
  // The explicit length keeps the zero byte, which would otherwise end the literal early.
  std::string s = le ? std::string("II\x2A\x00", 4) : std::string("MM\x00\x2A", 4);
  put32(s, 4, 8, le);
  put16(s, 8, 2, le);
  // Four ASCII bytes fit in the value field itself, so no offset is needed. A reader has to pass
  // over this entry to reach the pointer.
  putEntry(s, 10, 0x0110, 2, 4, 0x58595A00, le);
  putEntry(s, exifPointerEntry, 0x8769, 4, 1, exifIfd, le);
  put32(s, 34, 0, le);
  put16(s, exifIfd, 2, le);
  putEntry(s, exifIfd + 2, 0x829A, 5, 1, 0, le);
  putEntry(s, dateEntry, 0x9003, t.type, t.count, textAt, le);
  // This field ends at 68, so the text appended next lands exactly at textAt.
  put32(s, 64, 0, le);
  s += t.text;
  s.push_back('\0');
  return s;
}

std::string with16(std::string s, size_t at, uint32_t v) {
  // The first letter tells the byte order, so the patch matches the rest of the data; the string
  // must not be empty.
  put16(s, at, v, s[0] == 'I');
  return s;
}

std::string with32(std::string s, size_t at, uint32_t v) {
  put32(s, at, v, s[0] == 'I');
  return s;
}

std::string withBytes(std::string s, size_t at, std::string_view bytes) {
  s.replace(at, bytes.size(), bytes);
  return s;
}

void expectDate(const std::optional<Date>& d, bool hasDate) {
  // A failed ASSERT returns from this function, so the date is dereferenced below only when there
  // is one.
  ASSERT_EQ(d.has_value(), hasDate);
  // Read as local wall-clock time.
  if (hasDate) {
    EXPECT_EQ(localtime::logTimestamp(*d), "2024-05-01 14:03:22");
  }
}

struct Case {
  std::string name;
  std::string bytes;
  bool hasDate;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
// GoogleTest finds this by argument type and prints the name instead of a dump of the object's
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Counts from 19 to 64 are accepted, and the 19 characters, not count bytes, must lie inside the
// data: count 64 at offset 68 would reach 132 of 88 bytes and still passes. Cutting to 87 bytes
// loses only the terminating zero, cutting to 86 the last digit. TextOffsetNearEnd points at 70,
// where 18 bytes remain.
std::vector<Case> tiffCases() {
  std::string full = tiff();
  // The huge offsets catch bounds checks done in 32 bits: 0xFFFFFFF7 + 14 would wrap to 5, back
  // inside the data.
  return {
      {"LittleEndian", full, true},
      {"BigEndian", tiff({.little = false}), true},
      {"Count19", tiff({.count = 19}), true},
      {"Count64", tiff({.count = 64}), true},
      {"Count18", tiff({.count = 18}), false},
      {"Count65", tiff({.count = 65}), false},
      {"TypeUndefined7", tiff({.type = 7}), false},
      {"AllZeroDate", tiff({.text = "0000:00:00 00:00:00"}), false},
      {"NotAsciiText", tiff({.text = "2024:05:01 14:03:2\xB2"}), false},
      {"TextEndsAtDataEnd", full.substr(0, full.size() - 1), true},
      {"TextRunsPastDataEnd", full.substr(0, full.size() - 2), false},
      {"MagicIIRO", withBytes(full, 2, "RO"), false},
      {"MixedByteOrder", withBytes(full, 2, std::string_view("\x00\x2A", 2)), false},
      {"ShorterThanHeader", full.substr(0, 7), false},
      {"NoExifPointer", with16(full, exifPointerEntry, 0x8825), false},
      {"EmptyExifIfd", with16(full, exifIfd, 0), false},
      // Entries are examined in order: the date entry comes before the
      // count runs past the data.
      {"ExifIfdCountPastData", with16(full, exifIfd, 0xFFFF), true},
      {"Ifd0PastData", with32(full, 4, 0xFFFFFFFF), false},
      {"ExifIfdPastData", with32(full, exifPointerEntry + 8, 0xFFFFFFF7), false},
      {"TextOffsetHuge", with32(full, dateEntry + 8, 0xFFFFFFFF), false},
      {"TextOffsetNearEnd", with32(full, dateEntry + 8, static_cast<uint32_t>(full.size() - 18)), false},
  };
}

class TiffDateTime : public ::testing::TestWithParam<Case> {};

TEST_P(TiffDateTime, ReadsDateTimeOriginal) { expectDate(Exif::tiffDateTime(GetParam().bytes), GetParam().hasDate); }

INSTANTIATE_TEST_SUITE_P(Cases, TiffDateTime, ::testing::ValuesIn(tiffCases()), caseName);

TEST(Exif, EveryTruncationOfTiffDataEndsSafely) {
  std::string full = tiff();
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    // The threshold is 68 + 19 = 87, so of all the prefixes only those of 87 and 88 bytes give a
    // date.
    EXPECT_EQ(Exif::tiffDateTime(std::string_view(full).substr(0, n)).has_value(),
              n >= textAt + date.size());
  }
}

// JPEG building blocks.
std::string segment(uint8_t marker, std::string_view payload) {
  std::string s = {'\xFF', static_cast<char>(marker)};
  // The length counts its own two bytes and is stored high byte first whatever the TIFF order: the
  // 7-byte payload "comment" gives 00 09. A payload above 65533 bytes would not fit.
  size_t len = payload.size() + 2;
  s.push_back(static_cast<char>(len >> 8));
  s.push_back(static_cast<char>(len & 0xFF));
  s.append(payload);
  return s;
}

std::string exifApp1(const std::string& tiffData) {
  return segment(0xE1, std::string("Exif\0\0", 6) + tiffData);
}

const std::string soi = "\xFF\xD8";
const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
// The bytes after the segment stand for image data and the end marker, which the segment's length
// does not cover.
const std::string scan = segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "\x12\x34\xFF\xD9";

std::string comments(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += segment(0xFE, "comment");
  return s;
}

std::vector<Case> fileCases() {
  std::string exif = exifApp1(tiff());
  std::string big = tiff({.little = false});
  // Uses the same marker as Exif, so a reader must look at the payload's header and move on to the
  // next segment.
  std::string xmp = segment(0xE1, std::string_view("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));

  // A TIFF-based file whose date text lies at the very end of the first
  // MiB, or one byte further, inside the file either way.
  auto rawWithTextAt = [](uint32_t at) {
    // The original text stays at 68, but the entry no longer points there. With at = 1048576 - 19
    // the moved text ends exactly at 1 MiB; with - 18 its last digit is the first byte beyond.
    std::string s = tiff();
    s.resize(1024 * 1024 + 64, '\0');
    s.replace(at, date.size(), date);
    return with32(s, dateEntry + 8, at);
  };
  // Cuts into the date text while the segment's length still announces the full payload.
  std::string truncatedExif = exif.substr(0, exif.size() - 10);

  // In JpegFillBytes, substr(1) drops the segment's own 0xFF, so of the three written two are fill
  // and the third starts the marker. The comment cases set the limit at 64 segments: after 63 the
  // Exif segment is the 64th and is found, after 64 it is not. Lengths 0 and 1 cannot even cover
  // the length field.
  return {
      {"JpegApp0ThenExif", soi + app0 + exif + scan, true},
      {"JpegBigEndianExif", soi + exifApp1(big) + scan, true},
      {"JpegXmpThenExif", soi + xmp + exif + scan, true},
      {"JpegScanFirst", soi + scan + exif, false},
      {"JpegFillBytes", soi + "\xFF\xFF\xFF" + exif.substr(1) + scan, true},
      {"JpegMarkersWithoutLength", soi + "\xFF\xD0\xFF\x01" + exif + scan, true},
      {"JpegExifOnApp2", soi + segment(0xE2, exif.substr(4)) + scan, false},
      {"JpegExifHeaderWithoutZeros", soi + segment(0xE1, "Exif" + tiff()) + scan, false},
      {"Jpeg63SegmentsThenExif", soi + comments(63) + exif + scan, true},
      {"Jpeg64SegmentsThenExif", soi + comments(64) + exif + scan, false},
      {"JpegLength0", soi + std::string("\xFF\xE0\x00\x00", 4) + exif + scan, false},
      {"JpegLength1", soi + std::string("\xFF\xE0\x00\x01", 4) + exif + scan, false},
      {"JpegEmptyPayload", soi + std::string("\xFF\xE0\x00\x02", 4) + exif + scan, false},
      {"JpegTruncatedExif", soi + app0 + truncatedExif, false},
      {"JpegTruncatedLength", soi + "\xFF\xE1\x01", false},
      {"JpegEndsInFillBytes", soi + "\xFF\xFF\xFF", false},
      {"JpegGarbageBetweenSegments", soi + app0 + std::string(1, '\0') + exif + scan, false},
      {"TiffLittleEndianFile", tiff(), true},
      {"TiffBigEndianFile", big, true},
      {"RawIIRO", withBytes(tiff(), 2, "RO"), false},
      {"RawTextEndsAtOneMiB", rawWithTextAt(1024 * 1024 - 19), true},
      {"RawTextBeyondOneMiB", rawWithTextAt(1024 * 1024 - 18), false},
      {"Png", "\x89PNG\r\n\x1A\n" + exif, false},
      {"Empty", "", false},
      {"OneByte", "\xFF", false},
  };
}

class CaptureDate : public ::testing::TestWithParam<Case> {};

TEST_P(CaptureDate, ReadsJpegAndTiffBasedFiles) {
  testing::TempDir dir;
  const auto fromFile = Exif::captureDate(dir.write("photo", GetParam().bytes));
  expectDate(fromFile, GetParam().hasDate);
  // A file already read gives the same answer from its bytes.
  EXPECT_EQ(Exif::captureDateIn(GetParam().bytes), fromFile);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDate, ::testing::ValuesIn(fileCases()), caseName);

TEST(Exif, CaptureDateOfWhatCannotBeReadIsNothing) {
  testing::TempDir dir;
  EXPECT_FALSE(Exif::captureDate(dir / "missing.jpg"));
  // A folder can be opened read-only on Linux, but reading from it fails.
  EXPECT_FALSE(Exif::captureDate(dir.path()));
}

TEST(Exif, JpegExifReturnsTheTiffDataAndStopsAfterItsSegment) {
  testing::TempDir dir;
  std::string data = tiff({.little = false});
  std::string path = dir.write("a.jpg", soi + app0 + exifApp1(data) + scan);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The start marker is consumed here, so jpegExif begins at the first segment.
  char start[2];
  ASSERT_EQ(::read(fd, start, 2), 2);
  auto found = Exif::jpegExif(fd);
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, data);
  // 2 + 18 + 98 = 118 bytes: the position shows that nothing of the scan was consumed.
  EXPECT_EQ(at, static_cast<off_t>(soi.size() + app0.size() + exifApp1(data).size()));
}

}  // namespace
}  // namespace qf
