/*
 * Splits web addresses with libcurl's parser and undoes percent-encoding. parse loads the text
 * into a curl handle and copies the parts out one by one, leaving them encoded. percentDecode is a
 * separate step for callers to apply to a piece they have already cut out, since decoding first
 * could turn "%2F" into a separator.
 */
#include "engine/platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace qf::url {
namespace {

// With flags 0 curl returns the part as stored: nothing is decoded and no default port is filled
// in. The text belongs to curl, so it is copied and then released with curl_free.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::optional<Parts> parse(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  // A string_view need not end in a zero byte, which curl requires.
  const std::string owned(text);
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  Parts p;
  p.scheme = part(u.get(), CURLUPART_SCHEME).value_or("");
  if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
  auto host = part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  p.host = *host;
  if (auto port = part(u.get(), CURLUPART_PORT)) p.port = std::stoi(*port);
  // Built whole rather than assigned "/" afterwards: GCC 12 misreads that
  // assignment as an overlapping copy (-Wrestrict).
  std::string path = part(u.get(), CURLUPART_PATH).value_or("");
  p.path = path.empty() ? std::string(1, '/') : std::move(path);
  p.query = part(u.get(), CURLUPART_QUERY).value_or("");
  return p;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the text: "%41" passes (2 < 3), "%4" is refused (2 >= 2).
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%41" this is 4 * 16 + 1 = 65, the letter A. Output is not scanned again, so "%252F"
      // becomes "%2F".
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace qf::url
