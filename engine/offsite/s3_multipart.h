// S3Multipart: the plan and the documents of an S3 multipart upload, which
// S3Client::putVerified uses for a file above `threshold`.
//
//   partSize           8 MiB; for a file that 10,000 such parts would not
//                      hold, the smallest whole number of MiB that does
//   compositeChecksum  the checksum the service reports for an object made
//                      of parts: base64 of the SHA-256 over the parts' raw
//                      SHA-256 digests in part order, then "-" and the count
//   completeBody       the CompleteMultipartUpload document
//   elementText        the text of an element in one of the service's answers
//   elements           the elements of one name in an answer, each as XML
//   retryPause         the pause before a request of an upload is sent again
//   sendingTime        how long one file may take when requests must be sent
//                      again: its deadline, counted from its start
//
// The upload itself is S3Client's (s3_client.h); these are pure functions,
// safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::S3Multipart {

// Files larger than this go in parts.
inline constexpr int64_t threshold = int64_t{64} << 20;
inline constexpr int64_t defaultPartSize = int64_t{8} << 20;
// The most parts one upload may have, and the most one object may hold.
inline constexpr int64_t maxParts = 10000;
inline constexpr int64_t maxObjectSize = int64_t{5} << 40;
// Parts of one upload sent at once.
inline constexpr int partsInFlight = 4;

int64_t partSize(int64_t fileSize);

// 1 s after the first attempt, doubling with each one made, at most a minute.
std::chrono::seconds retryPause(int attemptsMade);
// Ten minutes and two seconds per MiB (an uplink of half a MiB a second).
std::chrono::seconds sendingTime(int64_t fileSize);

// `partDigests` are lower-case hex SHA-256 digests; nothing when one is not.
std::optional<std::string> compositeChecksum(const std::vector<std::string>& partDigests);

struct Part {
  int number = 0;              // from 1
  std::string etag;            // as the service answered it, quotes kept
  std::string checksumBase64;  // the part's SHA-256
};
std::string completeBody(const std::vector<Part>& parts);

// The text of the first element named `name` (no namespace prefix), with
// XML's five entities and character references decoded; nothing when there
// is no such element. The service's answers are flat documents without
// CDATA, which is all this reads.
std::optional<std::string> elementText(std::string_view xml, std::string_view name);
// The content of every element named `name`, in order, undecoded (for
// elementText); an element that is not closed ends the list.
std::vector<std::string> elements(std::string_view xml, std::string_view name);

}  // namespace qf::S3Multipart
