// LoopbackServer: the one-shot listener on 127.0.0.1 that receives the
// browser's redirect at the end of a Google sign-in.
//
// Only a redirect that carries the exact "state" the sign-in sent ends the
// wait, with its "code" or its "error"; every other request (a site icon, a
// redirect with another state, a query that repeats a name) gets a short
// "not found" answer and the wait goes on until the deadline. A connection
// that sends nothing within its read time-out is closed unanswered.
//
// Thread safety: one thread uses an object; waitForCode blocks that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "engine/core/result.h"
#include "engine/offsite/cloud_error.h"

namespace qf {

class LoopbackServer {
 public:
  struct Code { std::string code; };
  struct Error { std::string error; };  // any "error" value but "access_denied"
  struct Denied {};
  struct TimedOut {};
  using Outcome = std::variant<Code, Error, Denied, TimedOut>;

  // Opens a listening socket on 127.0.0.1 with a port the system picks.
  // Fails with http("socket") or http("bind/listen").
  static Result<LoopbackServer, CloudError> open();

  LoopbackServer(LoopbackServer&& other) noexcept;
  LoopbackServer& operator=(LoopbackServer&&) = delete;
  ~LoopbackServer();  // closes the socket when waitForCode has not

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", no path, no trailing slash.
  std::string redirectURI() const;

  // Waits for the redirect until `timeout` has passed (0 or less: timed out
  // at once, nothing read). Each accepted connection is read once (at most
  // 8,192 bytes, within `readTimeout` and the time left). The final
  // connection is answered with the page of its outcome; the listening
  // socket is closed on every way out.
  Outcome waitForCode(const std::string& state, std::chrono::duration<double> timeout,
                      std::chrono::milliseconds readTimeout = std::chrono::seconds(10));

  // The HTML page shown for an outcome (code, denied, error).
  static std::string page(const Outcome& outcome);

 private:
  LoopbackServer(int fd, uint16_t port) : fd_(fd), port_(port) {}
  void closeListener();

  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace qf
