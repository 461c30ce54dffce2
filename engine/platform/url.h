// Reading absolute http(s) URLs into their parts, through libcurl's URL
// parser, so that what the engine signs and checks is what the HTTP client
// sends.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf::url {

struct Parts {
  std::string scheme;       // "http" or "https", lower case
  std::string host;         // as written (IPv6 addresses in brackets)
  std::optional<int> port;  // only when the URL names one
  std::string path;         // as written, still percent-encoded; "/" when empty
  std::string query;        // without "?"; empty when there is none
};

// The parts of an absolute URL with the scheme http or https and a host name;
// nothing for anything else (no scheme, another scheme, no host, bad syntax).
// The path is taken as written: no "." or ".." segments are resolved.
std::optional<Parts> parse(std::string_view text);

// The bytes of a percent-encoded text; with `plusIsSpace` (form encoding) a
// "+" stands for a blank. Nothing for an escape that is cut off or not hex.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace);

}  // namespace qf::url
