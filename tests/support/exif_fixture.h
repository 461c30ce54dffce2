// Builds JPEG bytes that carry an EXIF DateTimeOriginal, for tests.
#pragma once

#include <cstdint>
#include <string>

namespace qf::testing {

// An APP1 "Exif" segment (FF E1, length, payload) holding a little-endian TIFF
// whose IFD0 points to an Exif IFD with DateTimeOriginal = `date`
// ("yyyy:MM:dd HH:mm:ss").
inline std::string exifSegment(const std::string& date) {
  std::string t;
  auto u16 = [&](uint32_t v) { t += static_cast<char>(v & 0xFF); t += static_cast<char>((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  t += "II";
  u16(42);
  u32(8);                   // IFD0 at 8
  u16(1);                   // one entry
  u16(0x8769); u16(4); u32(1); u32(26);  // Exif IFD pointer -> 26
  u32(0);                   // no next IFD (offset 22..25)
  u16(1);                   // Exif IFD at 26: one entry
  u16(0x9003); u16(2); u32(20); u32(44);  // DateTimeOriginal, ASCII, 20 bytes at 44
  u32(0);                   // 40..43
  t += date;
  t += '\0';
  std::string payload = std::string("Exif\0\0", 6) + t;
  uint32_t len = static_cast<uint32_t>(payload.size() + 2);
  return std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + payload;
}

// Inserts the EXIF segment right after a JPEG's start-of-image marker.
inline std::string withExifDate(const std::string& jpeg, const std::string& date) {
  return jpeg.substr(0, 2) + exifSegment(date) + jpeg.substr(2);
}

// Bytes that start like a JPEG and carry the date, followed by `body`; enough
// for the capture-date reader, not a decodable picture.
inline std::string fakeJpeg(const std::string& date, const std::string& body) {
  return withExifDate(std::string("\xFF\xD8", 2) + std::string("\xFF\xDA\x00\x02", 4) + body, date);
}

}  // namespace qf::testing
