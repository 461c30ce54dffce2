// S3Client's requests about unfinished multipart uploads: the parts one
// holds, the open uploads under a prefix, and aborting one.
#include <charconv>
#include <cstdio>

#include "engine/offsite/s3_client.h"
#include "engine/offsite/s3_multipart.h"
#include "engine/platform/url.h"

namespace qf {
namespace {

namespace mp = S3Multipart;

// Reads a whole number from the first element called `name`. A missing or empty element, trailing
// characters as in "12a", or a value too large for Number all give nothing, so a caller can't
// mistake a damaged answer for a real 0.
template <class Number>
std::optional<Number> numberIn(std::string_view xml, std::string_view name) {
  const auto text = mp::elementText(xml, name);
  Number n{};
  if (!text || text->empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // from_chars succeeds on a leading number alone, so the end position must be checked as well.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// An answer without the element compares unequal to "true" and so counts as the last page.
bool truncated(std::string_view xml) { return mp::elementText(xml, "IsTruncated") == "true"; }

// The service's times: "yyyy-MM-ddTHH:mm:ss", optional fraction, "Z" (UTC).
std::optional<Date> serviceTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // %n stores how many characters were read but isn't counted in sscanf's result, so six means
  // every field was filled and `used` is set, 19 for "2024-05-01T10:00:00".
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) {
    return std::nullopt;
  }
  size_t at = static_cast<size_t>(used);
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  // Exactly one character may remain. The length is tested first, so text[at] is read only when it
  // exists; an offset such as "+02:00" is refused.
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses days the calendar lacks, such as 30 February. A leap second's 60 passes and the
  // addition below carries it into the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // The fraction was only skipped, so "10:00:00.999Z" gives 10:00:00.
  return time_point_cast<microseconds>(sys_days{date} + hours{h} + minutes{mi} + seconds{s});
}

}  // namespace

// Follows the pages until one is not truncated. An error on any page drops what was gathered, so a
// caller never takes part of the list for all of it; S3PartsUpload::resume sends again whatever is
// not listed here.
Result<std::vector<HeldPart>, S3Error> S3Client::listParts(const std::string& key,
                                                           const std::string& uploadId) const {
  std::vector<HeldPart> out;
  int marker = 0;
  while (true) {
    std::string query = "uploadId=" + SigV4::uriEncode(uploadId, true);
    // Part numbers start at 1, so a marker of 0 means the first page and is left out.
    if (marker > 0) query += "&part-number-marker=" + std::to_string(marker);
    auto request = signedRequest("GET", key, SigV4::emptyPayloadSha256, std::nullopt, {},
                                 std::chrono::system_clock::now(), query);
    if (!request) return S3Error::badURL();
    auto answer = send(*request);
    if (!answer.ok()) return answer.error();
    if (auto ok = ensure2xx(answer.value()); !ok.ok()) return ok.error();
    const std::string& body = answer.value().body;
    for (const std::string& item : mp::elements(body, "Part")) {
      const auto number = numberIn<int>(item, "PartNumber");
      const auto size = numberIn<int64_t>(item, "Size");
      const auto etag = mp::elementText(item, "ETag");
      if (!number || !size || !etag) return S3Error::badAnswer("a part in the list of parts has no number, size or ETag");
      // The checksum may be absent without failing the list; resume then compares the part's ETag
      // with the one it kept.
      out.push_back({*number, *size, *etag, mp::elementText(item, "ChecksumSHA256")});
    }
    if (!truncated(body)) return out;
    const auto next = numberIn<int>(body, "NextPartNumberMarker");
    // The marker must rise with each page. One that stood still or went back would fetch the same
    // parts again, perhaps without end.
    if (!next || *next <= marker) return S3Error::badAnswer("the list of parts does not say where it goes on");
    marker = *next;
  }
}

// Pages like listParts, but a position here is a key and an upload id together, since one key can
// have several open uploads.
Result<std::vector<OpenUpload>, S3Error> S3Client::listUploads(const std::string& prefix) const {
  std::vector<OpenUpload> out;
  std::optional<std::pair<std::string, std::string>> after;  // key and upload id
  while (true) {
    std::string query = "uploads&encoding-type=url&prefix=" + SigV4::uriEncode(prefix, true);
    if (after) {
      query += "&key-marker=" + SigV4::uriEncode(after->first, true) +
               "&upload-id-marker=" + SigV4::uriEncode(after->second, true);
    }
    auto request = signedBucketRequest("GET", query, std::chrono::system_clock::now());
    if (!request) return S3Error::badURL();
    auto answer = send(*request);
    if (!answer.ok()) return answer.error();
    if (auto ok = ensure2xx(answer.value()); !ok.ok()) return ok.error();
    const std::string& body = answer.value().body;
    // With "encoding-type=url" a service that honours it says so, and form-
    // encodes keys and markers.
    const bool encoded = mp::elementText(body, "EncodingType") == "url";
    // Decodes only when this page said it was encoded; otherwise a literal "%" or "+" in a key
    // would be altered. Upload ids are read without it, as the encoding covers keys and not ids.
    auto keyText = [&](std::string_view xml, std::string_view name) -> std::optional<std::string> {
      auto text = mp::elementText(xml, name);
      if (!text || !encoded) return text;
      return url::percentDecode(*text, true);
    };
    for (const std::string& item : mp::elements(body, "Upload")) {
      auto key = keyText(item, "Key");
      auto id = mp::elementText(item, "UploadId");
      if (!key || !id || id->empty()) return S3Error::badAnswer("an upload in the list of uploads has no key or id");
      const auto initiated = mp::elementText(item, "Initiated");
      // A missing or unreadable time leaves the field empty and keeps the upload in the list,
      // because key and id are enough to abort it.
      out.push_back({std::move(*key), std::move(*id), initiated ? serviceTime(*initiated) : std::nullopt});
    }
    if (!truncated(body)) return out;
    auto nextKey = keyText(body, "NextKeyMarker");
    auto nextId = mp::elementText(body, "NextUploadIdMarker");
    // The same key with another id is progress, as when one key's uploads spread over two pages.
    // Only an unchanged pair is refused, since it would ask for the same page again.
    if (!nextKey || !nextId || (after && after->first == *nextKey && after->second == *nextId)) {
      return S3Error::badAnswer("the list of uploads does not say where it goes on");
    }
    after.emplace(std::move(*nextKey), std::move(*nextId));
  }
}

// An upload the service no longer has comes back as an error with status 404, not as success;
// S3PartsUpload::fail checks for that and treats it as gone.
Status<S3Error> S3Client::abortUpload(const std::string& key, const std::string& uploadId) const {
  auto request = signedRequest("DELETE", key, SigV4::emptyPayloadSha256, std::nullopt, {},
                               std::chrono::system_clock::now(),
                               "uploadId=" + SigV4::uriEncode(uploadId, true));
  if (!request) return S3Error::badURL();
  auto answer = send(*request);
  if (!answer.ok()) return answer.error();
  return ensure2xx(answer.value());
}

}  // namespace qf
