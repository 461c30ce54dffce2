#include "engine/offsite/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

// Sends one request to the listener and returns the answer (empty: closed
// without an answer). An empty request connects and sends nothing.
std::string ask(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // With MSG_NOSIGNAL a peer that has already closed gives an error here instead of a SIGPIPE that
  // would end the test process.
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // Reads until the server closes (0) or an error (-1), so ask returns only once the connection is
  // over.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

TEST(LoopbackServer, OnlyTheRedirectWithOurStateEndsTheWait) {
  auto server = LoopbackServer::open();
  ASSERT_TRUE(server.ok());
  const uint16_t port = server.value().port();
  EXPECT_EQ(server.value().redirectURI(), "http://127.0.0.1:" + std::to_string(port));
  auto outcome = std::async(std::launch::async, [&] { return server.value().waitForCode("S1", 20s); });
  // Requests that do not end the wait are answered "not found".
  for (const char* target : {"/favicon.ico", "/?code=c&state=OTHER", "/?code=c", "/?error=x",
                             "/?error=access_denied", "/?code=a&code=b&state=S1"}) {
    // rfind from position 0 is a prefix test. The last target has the right state but two codes,
    // and is refused as well.
    EXPECT_EQ(ask(port, get(target)).rfind("HTTP/1.1 404", 0), 0u) << target;
  }
  EXPECT_EQ(ask(port, "\xff\xfe\r\n\r\n"), "");  // not UTF-8: closed unanswered
  // "%2F" decodes to "/" and "%20" to a space, giving "4/0A b"; the extra scope parameter does not
  // get in the way.
  const std::string page = ask(port, get("/?code=4%2F0A%20b&state=S1&scope=x"));
  EXPECT_NE(page.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(page.find("Quietframe is connected ✓"), std::string::npos);
  const LoopbackServer::Outcome got = outcome.get();
  auto* code = std::get_if<LoopbackServer::Code>(&got);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code, "4/0A b");
}

TEST(LoopbackServer, ErrorsWithOurStateEndTheWait) {
  struct Case {
    const char* target;
    const char* heading;
    // Position of the expected alternative in the Outcome variant.
    int index;
  };
  for (const Case& c : {Case{"/?error=access_denied&state=S", "Not approved for the beta yet", 2},
                        Case{"/?error=server_error&state=S", "Sign-in didn't complete", 1}}) {
    auto server = LoopbackServer::open();
    ASSERT_TRUE(server.ok());
    auto outcome = std::async(std::launch::async, [&] { return server.value().waitForCode("S", 20s); });
    EXPECT_NE(ask(server.value().port(), get(c.target)).find(c.heading), std::string::npos);
    EXPECT_EQ(static_cast<int>(outcome.get().index()), c.index) << c.target;
  }
}

TEST(LoopbackServer, TimesOutAndASilentConnectionCannotHoldTheWait) {
  auto server = LoopbackServer::open();
  ASSERT_TRUE(server.ok());
  EXPECT_TRUE(std::holds_alternative<LoopbackServer::TimedOut>(server.value().waitForCode("S", 0s)));

  auto second = LoopbackServer::open();
  ASSERT_TRUE(second.ok());
  const uint16_t port = second.value().port();
  const auto start = std::chrono::steady_clock::now();
  // The 1500 ms bound the whole wait and the 200 ms one silent connection; the 400 ms sleep below
  // outlasts the second but not the first.
  auto outcome = std::async(std::launch::async,
                            [&] { return second.value().waitForCode("S", 1500ms, 200ms); });
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::this_thread::sleep_for(400ms);
  // The silent connection was dropped; the real redirect still gets through.
  EXPECT_NE(ask(port, get("/?code=c&state=S")).find("200 OK"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<LoopbackServer::Code>(outcome.get()));
  // Ending before 1500 ms shows that the redirect ended the wait, not the time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ::close(silent);
}

}  // namespace
}  // namespace qf
