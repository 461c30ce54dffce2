// S3Multipart's plan and documents.
#include "engine/offsite/s3_multipart.h"

#include <algorithm>
#include <cstdlib>

#include "engine/core/hashing_writer.h"
#include "engine/core/utf8.h"
#include "engine/offsite/s3_client.h"

namespace qf {
namespace S3Multipart {
namespace {

// Turns each pair of digits into one byte, so "4a" gives 4 * 16 + 10 = 74. An odd length or any
// character outside 0-9 and a-f, capitals included, gives nothing.
std::optional<std::string> hexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (char c : hex.substr(i, 2)) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    out += static_cast<char>(value);
  }
  return out;
}

// Works character by character on the input, so the "&" of an entity it has just written is not
// escaped again.
std::string xmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Decodes in one pass and never rereads its output: "&amp;lt;" becomes the text "&lt;", not "<".
// An "&" that starts no known entity is copied as it stands.
std::string xmlUnescape(std::string_view text) {
  static const std::pair<std::string_view, char> named[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t semi = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    const std::string_view entity = text.substr(i + 1, semi - i - 1);
    bool done = false;
    for (const auto& [name, c] : named) {
      if (entity == name) {
        out += c;
        done = true;
      }
    }
    if (!done && entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x';
      // Copied into a string because strtoul needs a terminating zero, which a view into the
      // document does not have.
      const std::string digits(entity.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // The end pointer must reach the last digit, and the value must lie within Unicode's range,
      // before it is narrowed to one char32_t.
      if (!digits.empty() && end && *end == '\0' && cp <= 0x10FFFF) {
        out += utf8::encode(std::u32string(1, static_cast<char32_t>(cp)));
        done = true;
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      // Moves on by one character, not past the semicolon, so a real entity inside the skipped
      // stretch is still found: "&x&lt;" gives "&x<".
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

// Rounds up twice: to the bytes each of maxParts parts must hold, then to a whole MiB. One byte
// over 80,000 MiB needs 8 MiB + 1 byte a part, hence 9 MiB. The result must depend on the size
// alone, because a kept upload is resumed only when its part size equals the newly planned one.
int64_t partSize(int64_t fileSize) {
  const int64_t mib = int64_t{1} << 20;
  const int64_t needed = (fileSize + maxParts - 1) / maxParts;
  return std::max(defaultPartSize, (needed + mib - 1) / mib * mib);
}

std::optional<std::string> compositeChecksum(const std::vector<std::string>& partDigests) {
  HashingWriter hash;
  for (const auto& digest : partDigests) {
    auto raw = hexBytes(digest);
    // A SHA-256 digest is 32 bytes, so valid hex of another length is refused too.
    if (!raw || raw->size() != 32) return std::nullopt;
    hash.update(*raw);
  }
  // finishHex gives valid hex, so the conversion has a value to dereference. Nine parts end in
  // "-9".
  return *S3Client::hexToBase64(hash.finishHex()) + "-" + std::to_string(partDigests.size());
}

// Writes the parts in the order given. S3 wants them ascending by number, which
// S3PartsUpload::complete gets by walking a std::map.
std::string completeBody(const std::vector<Part>& parts) {
  std::string out = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : parts) {
    out += "<Part><PartNumber>" + std::to_string(p.number) + "</PartNumber><ETag>" +
           xmlEscape(p.etag) + "</ETag><ChecksumSHA256>" + xmlEscape(p.checksumBase64) +
           "</ChecksumSHA256></Part>";
  }
  return out + "</CompleteMultipartUpload>";
}

namespace {

// Where the first element named `name` at or after `from` holds its content:
// [begin, end) of the content and the position after the element; nothing
// when there is none or it is not closed.
struct Span {
  // `after` is where the next search starts, which lets elements() step past a whole element.
  size_t begin = 0, end = 0, after = 0;
};
std::optional<Span> findElement(std::string_view xml, std::string_view name, size_t from) {
  const std::string open = "<" + std::string(name);
  size_t at = from;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    const size_t after = at + open.size();
    if (after >= xml.size()) return std::nullopt;
    const char next = xml[after];
    // An empty element is found with empty content, so elementText gives "" for it and nothing
    // only for a missing one.
    if (next == '/' && xml.substr(after, 2) == "/>") return Span{after, after, after + 2};
    if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n') {
      // Looking for "Part" meets "<PartNumber>" here and goes on behind the matched letters.
      at = after;  // a longer name that starts with this one
      continue;
    }
    const size_t start = xml.find('>', after);
    if (start == std::string_view::npos) return std::nullopt;
    // An empty element with attributes: its slash stands just before the ">".
    if (xml[start - 1] == '/') return Span{start, start, start + 1};
    const std::string close = "</" + std::string(name) + ">";
    const size_t end = xml.find(close, start + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return Span{start + 1, end, end + close.size()};
  }
  return std::nullopt;
}

}  // namespace

// Searches at any depth, so a field that repeats, such as a part's ETag, must be read from one
// item of elements() and not from the whole answer.
std::optional<std::string> elementText(std::string_view xml, std::string_view name) {
  const auto span = findElement(xml, name, 0);
  if (!span) return std::nullopt;
  return xmlUnescape(xml.substr(span->begin, span->end - span->begin));
}

std::vector<std::string> elements(std::string_view xml, std::string_view name) {
  std::vector<std::string> out;
  for (auto span = findElement(xml, name, 0); span; span = findElement(xml, name, span->after)) {
    // Left undecoded so that elementText decodes once; decoding here could turn an escaped "<" in
    // a key into markup.
    out.emplace_back(xml.substr(span->begin, span->end - span->begin));
  }
  return out;
}

// Attempts 1, 2 and 6 give 1, 2 and 32 s. From the seventh the minute is returned without
// shifting, since a large count would overflow the int, and max keeps a count of 0 from shifting
// by -1.
std::chrono::seconds retryPause(int attemptsMade) {
  return std::chrono::seconds(attemptsMade >= 7 ? 60 : std::min(60, 1 << std::max(0, attemptsMade - 1)));
}

// The shift drops a partial MiB: 65 MiB + 5 bytes gives 600 + 130 = 730 s.
std::chrono::seconds sendingTime(int64_t fileSize) {
  return std::chrono::minutes(10) + std::chrono::seconds(2 * (fileSize >> 20));
}

}  // namespace S3Multipart
}  // namespace qf
