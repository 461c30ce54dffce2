/*
 * Reads a remote's credentials from a stream and holds the HTTP client the process shares. The
 * input is decoded to code points first, so that breaks and blanks outside ASCII are recognised
 * whole, and each line is encoded back to UTF-8 when it ends.
 */
#include "engine/cli/remote_keys.h"

#include <iterator>
#include <vector>

#include "engine/core/utf8.h"

namespace qf::cli {
namespace {

bool isBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' ||
         c == U'\u2028' || c == U'\u2029';
}

bool isBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\u00A0' || c == U'\u1680' ||
         (c >= U'\u2000' && c <= U'\u200A') || c == U'\u202F' || c == U'\u205F' ||
         c == U'\u3000';
}

std::u32string trim(const std::u32string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::optional<RemoteCredentials> readCreds(std::istream& in) {
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::u32string text = utf8::decode(bytes);
  std::vector<std::string> lines;
  std::u32string line;
  auto endLine = [&] {
    if (!line.empty()) lines.push_back(utf8::encode(trim(line)));
    line.clear();
  };
  for (char32_t c : text) {
    if (isBreak(c)) {
      endLine();
    } else {
      line += c;
    }
  }
  // Ends a last line that has no line break after it.
  endLine();
  if (lines.size() < 2 || lines[0].empty() || lines[1].empty()) return std::nullopt;
  RemoteCredentials creds{lines[0], lines[1], std::nullopt};
  if (lines.size() >= 3) creds.sessionToken = lines[2];
  return creds;
}

const http::Client& sharedHttp() {
  static const http::Client client;
  return client;
}

}  // namespace qf::cli
