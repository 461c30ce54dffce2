/*
 * Builds the headers that authenticate one request. sign merges the caller's headers with its own
 * in one sorted map and writes method, path, query, headers and payload digest as the canonical
 * request. The digest of that text goes into the string to sign, whose key is derived from the
 * secret, day, region and service. uriEncode and canonicalQuery bring differently escaped URLs to
 * one spelling, since the service rebuilds the same text and one differing byte changes the
 * signature.
 */
#include "engine/offsite/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "engine/core/hashing_writer.h"
#include "engine/core/trim.h"
#include "engine/core/utf8.h"
#include "engine/platform/url.h"

namespace qf::SigV4 {
namespace {

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Lengths are passed along because keys and results are raw bytes and may hold zeros; with
  // SHA-256, len comes back as 32.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Percent-decoding; nothing for a broken escape or a result that is not UTF-8.
std::optional<std::string> percentDecode(std::string_view s) {
  auto out = url::percentDecode(s, /*plusIsSpace=*/false);
  if (!out || !utf8::isValid(*out)) return std::nullopt;
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // With b unsigned, 0xAF gives the indexes 10 and 15, thus "af"; a negative char would index
  // outside the table.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string uriEncode(std::string_view text, bool encodeSlash) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // isalnum follows the current locale and may accept bytes above 127, so the second test keeps
    // those escaped.
    if (std::isalnum(c) && c < 128) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~' || (c == '/' && !encodeSlash)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string amzDate(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[72];  // room for any int in every field, as the compiler counts
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string canonicalQuery(std::string_view query) {
  if (query.empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view item = query.substr(pos, amp - pos);
    const size_t eq = item.find('=');
    const std::string_view rawName = item.substr(0, eq);
    const std::string name = percentDecode(rawName).value_or(std::string(rawName));
    std::string value;
    if (eq != std::string_view::npos) value = percentDecode(item.substr(eq + 1)).value_or("");
    pairs.emplace_back(uriEncode(name, true), uriEncode(value, true));
    pos = amp + 1;
  }
  // Sorted after encoding, by name and then by value, as the signature's rules order them:
  // "b=2&a=%7e&a=1&c" becomes (a, 1), (a, ~), (b, 2), (c, empty).
  std::stable_sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [n, v] : pairs) out += (out.empty() ? "" : "&") + n + "=" + v;
  return out;
}

std::map<std::string, std::string> Signer::sign(std::string_view method, std::string_view url,
                                                 const Headers& headers,
                                                 std::string_view payloadSha256Hex,
                                                 std::chrono::system_clock::time_point now) const {
  const std::string date = amzDate(now);
  const std::string day = date.substr(0, 8);
  const auto parts = url::parse(url);

  std::map<std::string, std::string> toSign;
  // Two spellings of one name share an entry, and the later value stays. The assignments below
  // come afterwards, so they replace a caller's header of the same name.
  for (const auto& [name, value] : headers) toSign[lower(name)] = std::string(trimmed(value, " \t"));
  std::string host = parts ? parts->host : "";
  if (parts && parts->port) host += ":" + std::to_string(*parts->port);
  toSign["host"] = host;
  toSign["x-amz-date"] = date;
  toSign["x-amz-content-sha256"] = std::string(payloadSha256Hex);
  const bool withToken = creds.sessionToken && !creds.sessionToken->empty();
  if (withToken) toSign["x-amz-security-token"] = *creds.sessionToken;

  std::string canonicalHeaders, signedHeaders;
  // The map iterates in ascending name order, which both the header block and the name list need.
  for (const auto& [name, value] : toSign) {
    canonicalHeaders += name + ":" + value + "\n";
    signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
  }
  const std::string rawPath = parts ? parts->path : "/";
  // Decoded first so that uriEncode below does not escape twice: "a%20b" becomes "a b" and then
  // "a%20b" again, not "a%2520b". A path that does not decode is taken as it stands.
  const std::string path = percentDecode(rawPath).value_or(rawPath);
  // Each header line already ends in a newline, so the extra one leaves the empty line the format
  // wants before the name list.
  const std::string canonicalRequest =
      std::string(method) + "\n" + uriEncode(path.empty() ? "/" : path, false) + "\n" +
      canonicalQuery(parts ? parts->query : "") + "\n" + canonicalHeaders + "\n" + signedHeaders +
      "\n" + std::string(payloadSha256Hex);
  const std::string scope = day + "/" + region + "/" + service + "/aws4_request";
  const std::string stringToSign =
      "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + sha256Hex(canonicalRequest);
  // Each result is the key of the next step, innermost first: day, region, service, then the fixed
  // ending. These values must match the ones in scope.
  const std::string key =
      hmac(hmac(hmac(hmac("AWS4" + creds.secretAccessKey, day), region), service), "aws4_request");
  const std::string signature = hex(hmac(key, stringToSign));

  std::map<std::string, std::string> out;
  out["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + creds.accessKeyID + "/" + scope +
                         ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
  out["x-amz-date"] = date;
  out["x-amz-content-sha256"] = std::string(payloadSha256Hex);
  if (withToken) out["x-amz-security-token"] = *creds.sessionToken;
  return out;
}

}  // namespace qf::SigV4
