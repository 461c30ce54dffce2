// CloudHttp: the narrow HTTP interface through which every Google request
// goes. The engine plugs the platform's HTTP client in; tests plug a function
// that answers in place of the service.
//
// A Send never throws; it fails only when no HTTP answer came (connection
// refused, time-out, a body file that cannot be read), with the transport's
// reason. Every status, 4xx and 5xx included, is an answer. A Send must be
// safe to call from several threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/result.h"

namespace qf::CloudHttp {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::optional<std::string> bodyFile;   // streamed from this file instead of `body`
  std::chrono::seconds idleTimeout{60};  // the request fails after this long without progress
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;

  // The first header of this name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

using Send = std::function<Result<Response, std::string>(const Request&)>;

// The parts of an absolute "http" or "https" address that decide where a
// request goes. Nothing when the text is not such an address with a host.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // the default port of the scheme when none is given
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> originOf(std::string_view url);

// application/x-www-form-urlencoded value: ASCII letters and digits stay,
// every other byte becomes "%" and two upper-case hex digits.
std::string formEncode(std::string_view value);

// Fields joined as name=encoded(value) with "&" (names are not encoded).
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace qf::CloudHttp
