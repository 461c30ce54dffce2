#include "engine/core/utf8.h"

namespace qf::utf8 {
namespace {

// Decodes one code point at s[i]; returns its length, or 0 when invalid.
size_t decodeOne(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// U+FFFD, which opens every escape of textOf.
constexpr std::string_view marker = "\xEF\xBF\xBD";

int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes an escaped text stands for, read by textOf's rules; nothing when
// some U+FFFD in it is followed by neither U+FFFD nor two upper-case
// hexadecimal digits. Valid UTF-8 never holds the bytes of U+FFFD in the
// middle of a character, so it is found wherever it begins.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, marker.size()) != marker) {
      out += text[i++];
      continue;
    }
    i += marker.size();
    if (text.substr(i, marker.size()) == marker) {
      out += marker;
      i += marker.size();
      continue;
    }
    if (i + 2 > text.size()) return std::nullopt;
    const int high = upperHexValue(text[i]), low = upperHexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

bool isValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decodeOne(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decodeOne(s, i, cp);
    if (n == 0) {
      out += U'\uFFFD';
      i += 1;
    } else {
      out += cp;
      i += n;
    }
  }
  return out;
}

std::string encode(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

size_t cutPoint(std::string_view bytes, size_t limit) {
  if (limit >= bytes.size()) return bytes.size();
  size_t keep = limit;
  // A character is at most four bytes: its first byte is at most three back.
  for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(bytes[keep]) & 0xC0) == 0x80; ++back)
    --keep;
  return keep;
}

std::string textOf(std::string_view bytes) {
  if (isValid(bytes)) return std::string(bytes);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const size_t n = decodeOne(bytes, i, cp);
    if (n == 0) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      out += marker;
      out += hex[b >> 4];
      out += hex[b & 0x0F];
      i += 1;
    } else {
      if (cp == 0xFFFD) out += marker;
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string bytesOf(std::string_view text) {
  if (text.find(marker) == std::string_view::npos || !isValid(text)) return std::string(text);
  auto bytes = unescape(text);
  // textOf escapes only invalid names: an escape that reads back to valid
  // UTF-8 is a name of its own.
  if (!bytes || isValid(*bytes)) return std::string(text);
  return std::move(*bytes);
}

std::optional<std::string> twinOf(std::string_view name) {
  if (!isValid(name)) return textOf(name);
  std::string bytes = bytesOf(name);
  if (bytes == name) return std::nullopt;
  return bytes;
}

}  // namespace qf::utf8
