/*
 * Receives the browser redirect that ends a sign-in and turns it into a single Outcome. open()
 * binds the listener, redirectURI() gives the address to send the browser to, and waitForCode()
 * then takes connections one at a time, lets readRequest judge each and answers accordingly. The
 * object owns the listening descriptor, which moves with it and is closed when the wait ends or by
 * the destructor, so one object serves one wait.
 */
#include "engine/offsite/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/utf8.h"
#include "engine/platform/url.h"

namespace qf {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Query strings use form encoding, in which a space may arrive as '+': "a+b" becomes "a b".
std::optional<std::string> percentDecode(std::string_view s) {
  return url::percentDecode(s, /*plusIsSpace=*/true);
}

// The query parameters of a request target; nothing when the target does not
// parse, has no parameter, or repeats a name.
std::optional<std::map<std::string, std::string>> queryOf(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  // Drops a fragment. Without a '#', find gives npos and substr keeps the whole query.
  query = query.substr(0, query.find('#'));
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // After the last piece the rest becomes empty, which ends the loop. Empty pieces, as in
    // "a=1&&b=2", are passed over.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Splits at the first '=', so "code=x=y" gives the value "x=y". A piece without '=' is a name
    // with an empty value.
    const auto eq = piece.find('=');
    auto name = percentDecode(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                              : percentDecode(piece.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    // emplace keeps the first value and reports false for a repeated name. Names are compared
    // after decoding, so "state" and "st%61te" count as a repeat.
    if (!params.emplace(*name, *value).second) return std::nullopt;
  }
  if (params.empty()) return std::nullopt;
  return params;
}

void writeAnswer(int fd, const std::string& status, const std::string& body) {
  // Content-Length counts bytes, not characters, which matters because the page contains
  // multi-byte UTF-8 such as the check mark.
  const std::string text = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\n" +
                           "Content-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
  (void)fileio::writeAll(fd, text.data(), text.size());
}

// What one connection asked for: nothing (closed unanswered), a request that
// does not end the wait (answered "not found"), or an outcome.
struct Reading {
  bool answerable = false;
  std::optional<LoopbackServer::Outcome> outcome;
};

Reading readRequest(int conn, const std::string& state) {
  char buf[8192];
  ssize_t n;
  do {
    n = ::recv(conn, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  // Covers a peer that closed without sending as well as a receive that failed or ran into the
  // time-out waitForCode set on the connection.
  if (n <= 0) return {};
  const std::string text(buf, static_cast<size_t>(n));
  if (!utf8::isValid(text)) return {};
  const std::string line = text.substr(0, text.find("\r\n"));
  std::vector<std::string> words;
  // Splits at spaces without producing empty words: "GET /?state=s&code=c HTTP/1.1" gives three,
  // with the target at index 1. The method is not examined.
  for (size_t pos = 0; pos <= line.size();) {
    size_t sp = line.find(' ', pos);
    if (sp == std::string::npos) sp = line.size();
    if (sp > pos) words.push_back(line.substr(pos, sp - pos));
    pos = sp + 1;
  }
  if (words.size() < 2) return {};
  // From here on the request gets an answer: "not found" unless an outcome is set below.
  Reading r{true, std::nullopt};
  auto params = queryOf(words[1]);
  if (!params) return r;
  // Returns a pointer into `params`, null when the name is absent, so a missing parameter stays
  // distinct from an empty one.
  auto get = [&](const char* k) -> const std::string* {
    auto it = params->find(k);
    return it == params->end() ? nullptr : &it->second;
  };
  const std::string* got = get("state");
  if (!got || *got != state) return r;  // only our own redirect ends the wait
  // A code wins when both are present. With neither, the outcome stays empty and the wait goes on.
  if (const std::string* code = get("code")) {
    r.outcome = LoopbackServer::Code{*code};
  } else if (const std::string* error = get("error")) {
    if (*error == "access_denied") {
      r.outcome = LoopbackServer::Denied{};
    } else {
      r.outcome = LoopbackServer::Error{*error};
    }
  }
  return r;
}

}  // namespace

Result<LoopbackServer, CloudError> LoopbackServer::open() {
  // Close-on-exec keeps the listener from leaking into programs this process starts.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return CloudError::http("socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose. getsockname then writes the chosen port back into `addr`, in
  // network byte order, hence the ntohs below.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // The calls run in this order and stop at the first failure. No object owns the descriptor yet,
  // so it has to be closed by hand.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return CloudError::http("bind/listen");
  }
  return LoopbackServer(fd, ntohs(addr.sin_port));
}

LoopbackServer::LoopbackServer(LoopbackServer&& other) noexcept
    : fd_(other.fd_), port_(other.port_) {
  // Without this the moved-from object's destructor would close the descriptor the new object now
  // uses.
  other.fd_ = -1;
}

LoopbackServer::~LoopbackServer() { closeListener(); }

// Can be called repeatedly: waitForCode closes the listener and the destructor calls this again.
// Resetting to -1 prevents a second close from hitting an unrelated descriptor that got the same
// number.
void LoopbackServer::closeListener() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string LoopbackServer::redirectURI() const {
  // The numeric address matches the IPv4 socket; "localhost" could resolve to the IPv6 loopback,
  // where nothing listens.
  return "http://127.0.0.1:" + std::to_string(port_);
}

LoopbackServer::Outcome LoopbackServer::waitForCode(const std::string& state,
                                                    std::chrono::duration<double> timeout,
                                                    std::chrono::milliseconds readTimeout) {
  // The steady clock keeps the deadline fixed when the system time is changed during the wait.
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  };
  while (left().count() > 0) {
    pollfd p{fd_, POLLIN, 0};
    // poll takes an int of milliseconds; the cap keeps the cast in range for very long time-outs.
    const int wait = static_cast<int>(std::min<int64_t>(left().count(), 86'400'000));
    int ready = ::poll(&p, 1, wait);
    // An interrupted poll starts over with the time left recomputed, so signals do not lengthen
    // the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) break;
    // At least 1 ms, because a zero timeval would mean no time-out at all. With 10 s allowed but
    // 2,500 ms left, this gives 2 s and 500,000 µs, so a silent connection cannot hold the read
    // past the deadline.
    const auto readFor = std::max<int64_t>(1, std::min<int64_t>(readTimeout.count(), left().count()));
    timeval tv{static_cast<time_t>(readFor / 1000), static_cast<suseconds_t>((readFor % 1000) * 1000)};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Reading r = readRequest(conn, state);
    if (r.outcome) {
      writeAnswer(conn, "200 OK", page(*r.outcome));
      ::close(conn);
      closeListener();
      return *r.outcome;
    }
    if (r.answerable) writeAnswer(conn, "404 Not Found", "");
    ::close(conn);
  }
  closeListener();
  return TimedOut{};
}

// The error value is not put into the HTML, so no text from the request needs escaping. TimedOut
// would get the general error page, but waitForCode has no connection to show it on.
std::string LoopbackServer::page(const Outcome& outcome) {
  std::string heading, paragraph;
  if (std::holds_alternative<Code>(outcome)) {
    heading = "Quietframe is connected ✓";
    paragraph = "You're all set — you can close this tab and return to Quietframe.";
  } else if (std::holds_alternative<Denied>(outcome)) {
    heading = "Not approved for the beta yet";
    paragraph =
        "This Google account isn't on Quietframe's tester list. Ask for your email to be added, "
        "then try &ldquo;Sign in with Google&rdquo; again.";
  } else {
    heading = "Sign-in didn't complete";
    paragraph = "Something went wrong. Close this tab and try again from Quietframe.";
  }
  return "<!doctype html><html><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<title>Quietframe</title><style>"
         "html{color-scheme:light dark}body{margin:0;min-height:100vh;display:flex;"
         "align-items:center;justify-content:center;font:16px/1.5 -apple-system,"
         "BlinkMacSystemFont,'Segoe UI',sans-serif;background:#f5f5f7;color:#1d1d1f}"
         "@media(prefers-color-scheme:dark){body{background:#1d1d1f;color:#f5f5f7}}"
         ".card{max-width:26rem;padding:2.5rem;text-align:center}h1{font-size:1.4rem;"
         "margin:0 0 .6rem;font-weight:600}p{margin:0;opacity:.75}</style></head>"
         "<body><div class=\"card\"><h1>" +
         heading + "</h1><p>" + paragraph + "</p></div></body></html>";
}

}  // namespace qf
