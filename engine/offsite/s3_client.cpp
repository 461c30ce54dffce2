/*
 * Builds signed S3 requests, sends them and turns the outcomes into S3Error values; its main job
 * is to upload a file and prove that the service holds the same bytes. putVerified checks the
 * digest and the file, then hands the open descriptor to putWhole or putInParts by size. A request
 * takes its URL from remoteUrl and its signature from signedAt, and goes out through send, which
 * reports network failures and leaves HTTP statuses to the caller. The proof comes from a HEAD
 * request whose checksum is compared with the local digest, not from the PUT's own status.
 */
#include "engine/offsite/s3_client.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "engine/core/file_io.h"
#include "engine/core/utf8.h"
#include "engine/offsite/s3_multipart.h"
#include "engine/offsite/s3_retry.h"
#include "engine/platform/url.h"

namespace qf {
namespace {

constexpr std::chrono::seconds idleTimeout{60};

// The first 512 bytes of a body as UTF-8, invalid sequences replaced.
std::string bodyText(const std::string& body) {
  // The cut comes before decoding, so a long body costs little. A character split at byte 512
  // becomes an invalid sequence and is replaced like any other.
  return utf8::encode(utf8::decode(std::string_view(body).substr(0, 512)));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Each of these makers fills in just the fields its kind needs, the same ones errorText reads for
// that kind.
S3Error S3Error::http(long status, std::string body) {
  S3Error e;
  e.kind = Kind::http;
  e.status = status;
  e.body = std::move(body);
  return e;
}
S3Error S3Error::checksumMismatch(std::string expected, std::string got) {
  S3Error e;
  e.kind = Kind::checksumMismatch;
  e.expected = std::move(expected);
  e.got = std::move(got);
  return e;
}
S3Error S3Error::transport(std::string message) {
  S3Error e;
  e.kind = Kind::transport;
  e.message = std::move(message);
  return e;
}
S3Error S3Error::badURL() {
  S3Error e;
  e.kind = Kind::badURL;
  return e;
}
S3Error S3Error::missingChecksum() {
  S3Error e;
  e.kind = Kind::missingChecksum;
  return e;
}

S3Error S3Error::file(std::string message) {
  S3Error e;
  e.kind = Kind::file;
  e.message = std::move(message);
  return e;
}
S3Error S3Error::badAnswer(std::string message) {
  S3Error e;
  e.kind = Kind::badAnswer;
  e.message = std::move(message);
  return e;
}

S3Error S3Client::refusal(const http::Response& r) {
  return S3Error::http(r.status, bodyText(r.body));
}

// Everything outside 200 to 299 is a refusal, redirects included: a 301 comes back as an error
// with its status and the start of its body.
Status<S3Error> S3Client::ensure2xx(const http::Response& r) {
  if (r.status >= 200 && r.status <= 299) return Done{};
  return refusal(r);
}

namespace {

std::string errorText(const S3Error& e) {
  using Kind = S3Error::Kind;
  switch (e.kind) {
    case Kind::http:
      return "S3 returned HTTP " + std::to_string(e.status) + (e.body.empty() ? "" : ": " + e.body);
    case Kind::checksumMismatch:
      return "checksum mismatch: expected " + e.expected + ", got " + e.got;
    case Kind::transport:
      return "network error: " + e.message;
    case Kind::badURL:
      return "could not build the request URL";
    case Kind::missingChecksum:
      return "the store did not report a SHA-256 checksum on read-back";
    case Kind::file:
      return e.message;
    case Kind::badAnswer:
      return "the store's answer could not be used: " + e.message;
  }
  return {};
}

}  // namespace

// The note, when there is one, follows the kind's own text after "; ", so the cause stays first.
std::string S3Error::describe() const {
  const std::string text = errorText(*this);
  return note.empty() ? text : text + "; " + note;
}

// Turns a hex digest into the base64 form S3 uses in its checksum headers: "ff" becomes the byte
// 255 and then "/w==". Any character that is not a hex digit gives nothing.
std::optional<std::string> S3Client::hexToBase64(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string_view piece = hex.substr(i, 2);
    int value = 0;
    for (char c : piece) {
      const int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    bytes += static_cast<char>(value);
  }
  // Base64 takes 4 characters for each started group of 3 bytes: a 32-byte SHA-256 gives 4 * (34 /
  // 3) = 44. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator; its return value does not count that NUL.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {

// The URL of `key` in the remote's bucket, or of the bucket itself when there
// is no key; nothing without a usable endpoint.
std::optional<std::string> remoteUrl(const RemoteSpec& spec, const std::optional<std::string>& key,
                                     std::string_view query) {
  std::string scheme = "https", host;
  std::optional<int> port;
  if (spec.endpoint) {
    const auto endpoint = url::parse(*spec.endpoint);
    if (!endpoint) return std::nullopt;
    scheme = endpoint->scheme;
    host = endpoint->host;
    port = endpoint->port;
  } else {
    host = "s3." + spec.region + ".amazonaws.com";
  }
  std::string path;
  // For bucket "photos" and key "pre/a.jpg", path style gives the path "/photos/pre/a.jpg" on the
  // plain host. Otherwise the host becomes "photos." plus that host and the path is "/pre/a.jpg".
  // Without a key the paths are "/photos" and "/".
  if (spec.pathStyle) {
    path = "/" + spec.bucket + (key ? "/" + *key : "");
  } else {
    host = spec.bucket + "." + host;
    path = "/" + key.value_or("");
  }
  // The path is encoded here, but the query is appended as given, so callers must pass it already
  // encoded.
  std::string text = scheme + "://" + host + (port ? ":" + std::to_string(*port) : "") +
                     SigV4::uriEncode(path, false) +
                     (query.empty() ? "" : "?" + std::string(query));
  // Parsing the finished text again shows whether the host survived. A bucket name containing "/",
  // for example, would end the host early and send the signed request to another one; such a URL
  // is refused.
  const auto check = url::parse(text);
  if (!check || check->host != host) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> S3Client::objectUrl(const std::string& key, std::string_view query) const {
  return remoteUrl(spec_, key, query);
}

namespace {

http::Request signedAt(const std::string& target, std::string_view method,
                       SigV4::Headers headers, std::string_view payloadSha256Hex,
                       const RemoteCredentials& creds, const std::string& region,
                       std::chrono::system_clock::time_point now) {
  const SigV4::Signer signer{creds, region, "s3"};
  http::Request request;
  request.method = std::string(method);
  request.url = target;
  request.idleTimeout = idleTimeout;
  // The signer has to see the caller's headers before the loop below moves them into the request,
  // since the signature covers them.
  for (auto& [name, value] : signer.sign(method, target, headers, payloadSha256Hex, now)) {
    request.headers.emplace_back(name, value);
  }
  for (auto& h : headers) request.headers.push_back(std::move(h));
  return request;
}

}  // namespace

// The checksum header joins the extra headers before signing, so it is covered by the signature
// too. Gives nothing when no URL can be built, which callers report as badURL.
std::optional<http::Request> S3Client::signedRequest(
    std::string_view method, const std::string& key, std::string_view payloadSha256Hex,
    const std::optional<std::string>& checksumBase64, const SigV4::Headers& extraHeaders,
    std::chrono::system_clock::time_point now, std::string_view query) const {
  const auto target = objectUrl(key, query);
  if (!target) return std::nullopt;
  SigV4::Headers headers = extraHeaders;
  if (checksumBase64) headers.emplace_back("x-amz-checksum-sha256", *checksumBase64);
  return signedAt(*target, method, std::move(headers), payloadSha256Hex, creds_, spec_.region, now);
}

std::optional<http::Request> S3Client::signedBucketRequest(
    std::string_view method, std::string_view query, std::chrono::system_clock::time_point now) const {
  const auto target = remoteUrl(spec_, std::nullopt, query);
  if (!target) return std::nullopt;
  return signedAt(*target, method, {}, SigV4::emptyPayloadSha256, creds_, spec_.region, now);
}

// An error here means that no HTTP answer arrived. A 404 or 500 is a normal return value, which
// lets head and exists treat 404 as "not there".
Result<http::Response, S3Error> S3Client::send(const http::Request& request) const {
  auto answer = session_->perform(request);
  if (!answer.ok()) return S3Error::transport(answer.error().message);
  return std::move(answer).value();
}

Status<S3Error> S3Client::putVerified(const std::string& file, const std::string& key,
                                      const std::string& sha256Hex, const PutOptions& options) const {
  // The digest must be 64 lower-case hex digits, because it is signed as the payload hash and
  // compared as text with the one kept beside the object. It is checked before the file is opened.
  const bool hex = sha256Hex.size() == 64 && std::all_of(sha256Hex.begin(), sha256Hex.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) return S3Error::transport("bad sha256 hex");
  // Size and content both come from this one descriptor, so putting another file at the same path
  // during the upload does not mix the two.
  const fileio::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    return S3Error::file("couldn't read " + file + ": " + std::strerror(errno));
  }
  if (st.st_size > S3Multipart::maxObjectSize) {
    return S3Error::file(file + " is larger than 5 TiB, the most one object can hold");
  }
  // Works on a copy because the caller's options are const. The deadline has to be filled in,
  // since putWhole dereferences it without a check; the default grows from the file's size.
  PutOptions timed = options;
  if (!timed.deadline) {
    timed.deadline = std::chrono::steady_clock::now() + S3Multipart::sendingTime(st.st_size);
  }
  // A file of exactly the threshold size still goes as one PUT.
  if (st.st_size > S3Multipart::threshold) return putInParts(fd.get(), file, key, sha256Hex, st.st_size, timed);
  return putWhole(fd.get(), key, sha256Hex, st.st_size, timed);
}

// Decides whether a stored object is the local file. Size and a checksum are both required, so an
// object whose size or checksum the service did not report never counts as proven.
bool provesCopy(const StoredObject& stored, int64_t size, const std::string& sha256Hex,
                const std::optional<std::string>& composite) {
  if (stored.size != size || !stored.checksum) return false;
  if (*stored.checksum == S3Client::hexToBase64(sha256Hex)) return true;
  // The checksum of an object sent in parts is made from the parts' checksums and differs from the
  // file's own digest. It therefore counts only together with the whole file's digest kept in the
  // object's metadata.
  return composite && *stored.checksum == *composite && stored.keptSha256 == sha256Hex;
}

// One PUT, made once; its proving HEAD is asked again while it gets no answer.
Status<S3Error> S3Client::putWhole(int fd, const std::string& key, const std::string& sha256Hex,
                                   int64_t size, const PutOptions& options) const {
  // Saves the transfer when the object is already there and proven. A missing or different object
  // goes on to the PUT, while a failed HEAD ends the upload before any byte is sent.
  if (options.reuseProven) {
    auto found = head(key);
    if (!found.ok()) return found.error();
    if (found.value() && provesCopy(*found.value(), size, sha256Hex, std::nullopt)) return Done{};
  }
  const auto checksum = hexToBase64(sha256Hex);
  // The same digest goes out twice, in hex as the signed payload hash and in base64 as the
  // checksum, so S3 can reject a body that was damaged on the way.
  auto request = signedRequest("PUT", key, sha256Hex, checksum, {},
                               std::chrono::system_clock::now());
  if (!request) return S3Error::badURL();
  // The body can be attached after signing because the signature covers its digest, not the bytes
  // themselves.
  request->bodySpan = http::FileSpan{fd, 0, size};
  auto answer = send(*request);
  if (!answer.ok()) return answer.error();
  if (auto ok = ensure2xx(answer.value()); !ok.ok()) return ok.error();
  auto stored = S3Retry::untilDeadline([&] { return headChecksum(key); }, *options.deadline);
  if (!stored.ok()) return stored.error();
  // No reported checksum and a wrong one are kept apart: the first leaves the copy unproven, the
  // second shows that the stored bytes differ.
  if (!stored.value()) return S3Error::missingChecksum();
  if (*stored.value() != *checksum) return S3Error::checksumMismatch(*checksum, *stored.value());
  return Done{};
}

Result<std::optional<std::string>, S3Error> S3Client::headChecksum(const std::string& key) const {
  auto found = head(key);
  if (!found.ok()) return found.error();
  // An absent object becomes a 404 error here, so an empty result has one meaning: the object
  // exists but came without a checksum.
  if (!found.value()) return S3Error::http(404, "");
  return found.value()->checksum;
}

Result<std::optional<StoredObject>, S3Error> S3Client::head(const std::string& key) const {
  // S3 leaves the stored checksum out of a HEAD answer unless this header asks for it.
  auto request = signedRequest("HEAD", key, SigV4::emptyPayloadSha256, std::nullopt,
                               {{"x-amz-checksum-mode", "ENABLED"}},
                               std::chrono::system_clock::now());
  if (!request) return S3Error::badURL();
  auto answer = send(*request);
  if (!answer.ok()) return answer.error();
  // Must come before ensure2xx, which would turn a plain "not there" into an error.
  if (answer.value().status == 404) return std::optional<StoredObject>();
  if (auto ok = ensure2xx(answer.value()); !ok.ok()) return ok.error();
  StoredObject stored;
  const auto length = answer.value().header("Content-Length");
  int64_t size = 0;
  // The whole header has to be a number: "12x" stops the parse before the end and leaves the size
  // unset, and provesCopy then refuses the object.
  if (length && !length->empty() &&
      std::from_chars(length->data(), length->data() + length->size(), size).ptr ==
          length->data() + length->size()) {
    stored.size = size;
  }
  stored.checksum = answer.value().header("x-amz-checksum-sha256");
  stored.keptSha256 = answer.value().header("x-amz-meta-sha256");
  return std::optional<StoredObject>(std::move(stored));
}

Result<bool, S3Error> S3Client::exists(const std::string& key) const {
  auto request = signedRequest("HEAD", key, SigV4::emptyPayloadSha256, std::nullopt, {},
                               std::chrono::system_clock::now());
  if (!request) return S3Error::badURL();
  auto answer = send(*request);
  if (!answer.ok()) return answer.error();
  const long status = answer.value().status;
  if (status == 404) return false;
  if (status >= 200 && status <= 299) return true;
  // Other statuses, such as 403, leave the question open, so they are errors rather than "false".
  // The body is empty because a HEAD answer carries none.
  return S3Error::http(status, "");
}

Status<S3Error> S3Client::remove(const std::string& key) const {
  auto request = signedRequest("DELETE", key, SigV4::emptyPayloadSha256, std::nullopt, {},
                               std::chrono::system_clock::now());
  if (!request) return S3Error::badURL();
  auto answer = send(*request);
  if (!answer.ok()) return answer.error();
  // Any 2xx status counts as removed, such as the 204 S3 gives for a DELETE; a 404 comes back as
  // an error, unlike in exists.
  return ensure2xx(answer.value());
}

}  // namespace qf
