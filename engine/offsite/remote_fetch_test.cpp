// An offsite copy read back in ranged requests, against a store on
// 127.0.0.1 that answers ranges, ignores them, or answers wrongly.
#include "engine/offsite/remote_fetch.h"

#include <gtest/gtest.h>

#include <regex>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_http_server.h"

namespace qf::RemoteFetch {
namespace {

using testing::RawRequest;
using testing::TinyHttpServer;

const std::string kObject = "0123456789abcdefghij";  // 20 bytes

// The answer to a GET of kObject: the asked range (206), the whole object
// (200, as a store that ignores ranges), or what `spoil` makes of it.
std::string answerRange(const RawRequest& r, bool ranges, const std::string& object = kObject) {
  std::smatch m;
  if (!ranges || !std::regex_search(r.head, m, std::regex("range: bytes=(\\d+)-(\\d+)", std::regex::icase)))
    return TinyHttpServer::answer(200, object);
  const size_t from = std::stoul(m[1]), to = std::stoul(m[2]);
  // Both ends of a range are inclusive, so 8-15 is 8 characters from position 8.
  return TinyHttpServer::answer(206, object.substr(from, to - from + 1));
}

RemoteSpec store(const TinyHttpServer& server) {
  RemoteSpec s;
  s.id = "off";
  s.bucket = "b";
  s.region = "us-east-1";
  s.endpoint = "http://127.0.0.1:" + std::to_string(server.port());
  s.pathStyle = true;
  return s;
}

TEST(RemoteFetch, ObjectKeyOfARecordedCopy) {
  EXPECT_EQ(objectKeyOf("s3://b/qf/2024/a.jpg", "b"), "qf/2024/a.jpg");
  EXPECT_EQ(objectKeyOf("s3://other/qf/a.jpg", "b"), std::nullopt);
  // The right bucket with an empty key is not an object.
  EXPECT_EQ(objectKeyOf("s3://b/", "b"), std::nullopt);
  EXPECT_EQ(objectKeyOf("/drive/a.jpg", "b"), std::nullopt);
}

TEST(RemoteFetch, WritesTheObjectOnlyWhenItsBytesProve) {
  testing::TempDir dir;
  // The hash of the true bytes: the store that answers in capitals passes each status and length
  // check and fails only at the digest.
  const std::string sha = sha256Hex(kObject);
  struct Case {
    const char* what;
    std::function<std::string(const RawRequest&)> handler;
    std::optional<std::string> failure;  // a word of the reason; nothing: the copy serves
    // Requests the store should see: 20 bytes in chunks of 8 take 3, while a whole object, a wrong
    // length or a refusal ends the loop after 1.
    size_t requests;
  };
  const Case cases[] = {
      {"ranges of 8 bytes", [](const RawRequest& r) { return answerRange(r, true); }, std::nullopt, 3},
      {"a store that ignores ranges", [](const RawRequest& r) { return answerRange(r, false); }, std::nullopt, 1},
      {"other bytes", [](const RawRequest& r) { return answerRange(r, true, "0123456789ABCDEFGHIJ"); },
       "not the proven ones", 3},
      {"a short object", [](const RawRequest& r) { return answerRange(r, false, "0123456789"); }, "10 bytes came",
       1},
      {"refused", [](const RawRequest&) { return TinyHttpServer::answer(403, "no"); }, "HTTP 403", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A server for each case starts the request count from zero.
    TinyHttpServer server(c.handler);
    const http::Client http;
    const S3Client client(store(server), RemoteCredentials{"AKID", "secret", std::nullopt}, http);
    // The path is the same in each case, as fetch truncates what the case before left there.
    const std::string into = dir / "fetched";
    // The size given is 20, so the short object, answered as 200 with 10 bytes, fails the length
    // check before anything is written.
    const auto failure = fetch(client, http, "qf/a.jpg", 20, sha, into, 8);
    if (c.failure) {
      ASSERT_TRUE(failure);
      EXPECT_NE(failure->find(*c.failure), std::string::npos) << *failure;
    } else {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_EQ(fileio::readFile(into), kObject);
    }
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), c.requests);
    // The space after the key pins the end of the request path: the bucket comes first, then the
    // key, with no query string.
    EXPECT_EQ(requests.at(0).head.rfind("GET /b/qf/a.jpg ", 0), 0u) << requests.at(0).head;
  }
}

}  // namespace
}  // namespace qf::RemoteFetch
