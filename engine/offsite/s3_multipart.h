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
//
// The upload itself is S3Client's (s3_client.h); these are pure functions,
// safe on any thread.
#pragma once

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
// How often one part is sent at most: a part that got no answer, or a 5xx or
// 429 answer, is sent again after a pause of a second per attempt made.
inline constexpr int partAttempts = 3;

int64_t partSize(int64_t fileSize);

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

}  // namespace qf::S3Multipart
