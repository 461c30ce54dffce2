/*
 * Holds the URL, header and form helpers for cloud requests. They work on text alone and send
 * nothing; `originOf` yields a normalised value, so two addresses can be compared for the same
 * server.
 */
#include "engine/offsite/cloud_http.h"

#include <cctype>
#include <cstdio>

namespace qf::CloudHttp {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Header names are matched without regard to case, and the first match wins when a name is
// repeated.
std::optional<std::string> Response::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return std::nullopt;
}

std::optional<Origin> originOf(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = lower(url.substr(0, sep));
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;  // no user info
  if (rest.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  std::string_view host = rest;
  // The default port is filled in, so an address with and without ":443" gives equal https
  // origins.
  o.port = o.scheme == "https" ? 443 : 80;
  const auto colon = rest.rfind(':');
  // A colon with a "]" after it is part of a bracketed IPv6 host: "[::1]" has no port,
  // "[::1]:8080" has 8080.
  if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view digits = rest.substr(colon + 1);
    // Five digits reach at most 99999, so `port` cannot overflow before the range check.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    o.port = port;
  }
  if (host.empty()) return std::nullopt;
  o.host = lower(host);
  return o;
}

std::string formEncode(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += "&";
    // Only the value is encoded; names are written as given.
    out += name + "=" + formEncode(value);
  }
  return out;
}

}  // namespace qf::CloudHttp
