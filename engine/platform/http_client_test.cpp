/*
 * Runs the client against small local servers and checks both what reaches the wire and what
 * perform and performAll hand back. Each server is given a function that turns a raw request into
 * a raw answer, and the requests it saw can be compared with the ones sent. Failures that yield no
 * answer are provoked with a closed port, a missing file, a span too long for its file and a slow
 * server.
 */
#include "engine/platform/http_client.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tiny_http_server.h"

namespace qf::http {
namespace {

using qf::testing::RawRequest;
using qf::testing::TempDir;
using qf::testing::TinyHttpServer;

// The header lines of a raw request head, without the request line, lower-cased names.
std::vector<std::string> headerNames(const std::string& head) {
  std::vector<std::string> names;
  // Each header line must end in CRLF and the head must stop before the blank line, since the loop
  // steps from one CRLF to the next until the text is used up.
  size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    const size_t end = head.find("\r\n", pos);
    std::string name = head.substr(pos, head.find(':', pos) - pos);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
    pos = end + 2;
  }
  return names;
}

// A signature covers the caller's headers: nothing else may go on the wire
// besides Host and the body's length, whatever the method and body source.
TEST(HttpClient, SendsOnlyTheCallersHeadersAndTheBodyAsGiven) {
  TempDir dir;
  // Over 1 MiB, the size from which libcurl would otherwise ask for 100-continue.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  // The pattern repeats every 251 bytes, a length that shares no factor with power-of-two buffers,
  // so a block sent twice, dropped or shifted by such a size changes the body.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  const std::string file = dir.write("big.bin", big);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The span ends at 2 MiB + 8, short of the file's 3 MiB + 7, so a read from the start or on to
  // the end of the file would give the wrong body.
  const FileSpan middle{fd, 1024 * 1024 + 3, 1024 * 1024 + 5};

  struct Case {
    const char* name;
    Request request;
    const char* requestLine;
    std::string body;
    std::vector<std::string> headers;
  };
  TinyHttpServer server([](const RawRequest&) { return TinyHttpServer::answer(200); });
  // An empty PUT must still announce its length, while HEAD, DELETE and GET without a body must
  // not send Content-Length at all.
  std::vector<Case> cases = {
      {"streamed file",
       {.method = "PUT", .url = server.url("/b/k%20x"), .headers = {{"x-amz-date", "D"}},
        .bodyFile = file},
       "PUT /b/k%20x HTTP/1.1",
       big,
       {"host", "x-amz-date", "content-length"}},
      {"span of an open file",
       {.method = "PUT", .url = server.url("/s"), .bodySpan = middle},
       "PUT /s HTTP/1.1",
       big.substr(middle.offset, middle.length),
       {"host", "content-length"}},
      {"memory POST",
       {.method = "POST", .url = server.url("/p"), .headers = {{"Content-Type", "text/plain"}},
        .body = "hello"},
       "POST /p HTTP/1.1",
       "hello",
       {"host", "content-type", "content-length"}},
      {"empty PUT", {.method = "PUT", .url = server.url("/e")}, "PUT /e HTTP/1.1", "",
       {"host", "content-length"}},
      {"HEAD", {.method = "HEAD", .url = server.url("/h"), .headers = {{"x-a", "1"}}},
       "HEAD /h HTTP/1.1", "", {"host", "x-a"}},
      {"DELETE", {.method = "DELETE", .url = server.url("/d")}, "DELETE /d HTTP/1.1", "",
       {"host"}},
      {"GET", {.method = "GET", .url = server.url("/g?a=1")}, "GET /g?a=1 HTTP/1.1", "", {"host"}},
  };
  Client client;
  // Sent one after another, so the server's i-th record belongs to the i-th case.
  for (const auto& c : cases) {
    auto got = client.perform(c.request);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    EXPECT_EQ(got.value().status, 200) << c.name;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_TRUE(seen[i].head.starts_with(std::string(c.requestLine) + "\r\n"))
        << c.name << ": " << seen[i].head;
    auto names = headerNames(seen[i].head);
    auto want = c.headers;
    // Order is left out of the comparison, but a repeated or extra header still makes the lists
    // differ.
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << c.name << ": " << seen[i].head;
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not megabytes of binary.
    EXPECT_TRUE(seen[i].body == c.body) << c.name << ": body of " << seen[i].body.size();
  }
  ::close(fd);
}

TEST(HttpClient, ReadsStatusHeadersAndBody) {
  TinyHttpServer server([](const RawRequest& r) {
    // The HEAD answer announces 10 bytes that never follow; a client that waited for them would
    // not get a 200 with an empty body.
    if (r.head.starts_with("HEAD")) {
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Amz-Checksum-Sha256: abc=\r\n"
                         "Connection: close\r\n\r\n");
    }
    return TinyHttpServer::answer(404, "<Error>NoSuchKey</Error>", "ETag:  \"e1\" \r\n");
  });
  Client client;
  auto missing = client.perform({.method = "GET", .url = server.url("/x")});
  ASSERT_TRUE(missing.ok()) << missing.error().message;
  EXPECT_EQ(missing.value().status, 404);
  EXPECT_EQ(missing.value().body, "<Error>NoSuchKey</Error>");
  EXPECT_EQ(missing.value().header("etag"), "\"e1\"");
  EXPECT_EQ(missing.value().header("x-absent"), std::nullopt);

  auto head = client.perform({.method = "HEAD", .url = server.url("/x")});
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head.value().status, 200);
  EXPECT_EQ(head.value().body, "");
  EXPECT_EQ(head.value().header("x-amz-checksum-sha256"), "abc=");
}

TEST(HttpClient, FailuresWithoutAnAnswerAreTransportErrors) {
  Client client;
  TempDir dir;
  // A port nobody listens on: bind one, note it, close it.
  int port = 0;
  {
    TinyHttpServer gone([](const RawRequest&) { return TinyHttpServer::answer(200); });
    port = gone.port();
  }
  auto refused = client.perform({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().message.empty());

  const std::string missing = dir / "no-such-file";
  auto noFile = client.perform({.method = "PUT", .url = "http://127.0.0.1:1/", .bodyFile = missing});
  ASSERT_FALSE(noFile.ok());
  EXPECT_EQ(noFile.error().message, "open " + missing + ": No such file or directory");

  // A span that runs past the end of its file fails rather than send a short
  // or padded body.
  const std::string shortFile = dir.write("short", "12345");
  const int fd = ::open(shortFile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TinyHttpServer sink([](const RawRequest&) { return TinyHttpServer::answer(200); });
  // Ten bytes from offset 2 are asked of a 5-byte file, so only 3 of them exist.
  auto pastEnd = client.perform({.method = "PUT", .url = sink.url(), .bodySpan = FileSpan{fd, 2, 10}});
  ::close(fd);
  EXPECT_FALSE(pastEnd.ok());

  TinyHttpServer silent([](const RawRequest&) { return TinyHttpServer::answer(200); },
                        std::chrono::milliseconds(3500));
  const auto start = std::chrono::steady_clock::now();
  auto idle = client.perform({.url = silent.url(), .idleTimeout = std::chrono::seconds(1)});
  ASSERT_FALSE(idle.ok());
  // The 1 s idle limit must end the wait before 3 s, ahead of the server's 3.5 s delay, so the
  // call cannot have waited for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(HttpClient, PerformAllKeepsOrderAndTheLimitOfTransfersInFlight) {
  TinyHttpServer server(
      [](const RawRequest& r) {
        // Skips the 4 characters of "GET " and stops at the next space: "GET /5 HTTP/1.1" gives
        // "/5", which lets each answer be matched to its request.
        const auto path = r.head.substr(4, r.head.find(' ', 4) - 4);
        return TinyHttpServer::answer(200, path);
      },
      std::chrono::milliseconds(150));
  std::vector<Request> requests;
  for (int i = 0; i < 8; ++i) requests.push_back({.url = server.url("/" + std::to_string(i))});
  // A request that fails without an answer keeps its own slot, index 8, and leaves the others
  // alone.
  requests.push_back({.method = "PUT", .url = server.url("/"), .bodyFile = "/no/such/file"});
  auto results = Client().performAll(requests, 3);
  ASSERT_EQ(results.size(), requests.size());
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error().message;
    EXPECT_EQ(results[i].value().body, "/" + std::to_string(i));
  }
  EXPECT_FALSE(results[8].ok());
  // Exactly 3 shows that the limit holds and is also reached; the 150 ms delay keeps requests
  // overlapping long enough for that.
  EXPECT_EQ(server.peakInFlight(), 3);
}

}  // namespace
}  // namespace qf::http
