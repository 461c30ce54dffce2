// http::Client: HTTP(S) requests over libcurl, for the engine's network peers
// (object storage, photo services).
//
// A request names its method, URL, headers and body; the body comes from
// memory, is streamed from a file, or is streamed from a span of a file the
// caller holds open (read with pread, so several requests may read one
// descriptor at once), so an upload never holds the file in memory. The
// client sends exactly the caller's headers plus the ones HTTP itself needs
// (Host, Content-Length): libcurl's own "Accept" and "Expect: 100-continue"
// are switched off and no User-Agent is sent, so a request signature over
// the caller's headers covers everything that matters.
// Redirects are not followed; TLS peers are verified.
//
// Every request carries time-outs: for the connection, for a transfer that
// moves no byte for a while (idle), and optionally for the whole exchange.
//
// A failure to get an answer (name resolution, connection, TLS, time-out, an
// unreadable body file or span) is a TransportError with a sentence for
// people; any answer, whatever its status, is a Response.
//
// Thread safety: a Client holds no mutable state. perform and performAll may
// be called from any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/result.h"

namespace qf::http {

using Header = std::pair<std::string, std::string>;

// `length` bytes of the open descriptor `fd` from `offset` on. The caller
// keeps the descriptor open until the request is done.
struct FileSpan {
  int fd = -1;
  int64_t offset = 0;
  int64_t length = 0;
};

struct Request {
  std::string method = "GET";  // sent as given ("GET", "PUT", "HEAD", "DELETE", "POST", ...)
  std::string url;
  std::vector<Header> headers;  // sent as given, in this order
  std::string body;             // the body, when bodyFile is empty
  std::string bodyFile;         // when set, the body is streamed from this file
  std::optional<FileSpan> bodySpan;  // when set, the body is this span (over body and bodyFile)
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds idleTimeout{60000};  // fail after this long without a byte moved
  std::chrono::milliseconds totalTimeout{0};     // 0: no limit on the whole exchange
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in order, values trimmed
  std::string body;             // empty for HEAD

  // The first header of this name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct TransportError {
  std::string message;  // e.g. "Couldn't connect to server (connect to 127.0.0.1 port 9 failed)"
  std::string describe() const { return message; }
};

using Outcome = Result<Response, TransportError>;

class Client {
 public:
  Client();

  // Sends one request and waits for its whole answer.
  Outcome perform(const Request& request) const;

  // Sends every request, at most `maxInFlight` (at least 1) at once, and
  // gives their outcomes in the order of `requests`.
  std::vector<Outcome> performAll(const std::vector<Request>& requests, int maxInFlight) const;
};

}  // namespace qf::http
