// S3Client's upload in parts: planned from one read of the file, resumed
// from what the service holds, sent, completed and proven.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/local_time.h"
#include "engine/offsite/s3_client.h"
#include "engine/offsite/s3_multipart.h"
#include "engine/offsite/s3_retry.h"
#include "engine/offsite/started_uploads.h"

namespace qf {
namespace {

namespace mp = S3Multipart;

std::string idQuery(const std::string& uploadId) {
  return "uploadId=" + SigV4::uriEncode(uploadId, true);
}

// The file cut into parts: each part's digest, and the composite the service
// keeps for an object made of exactly these parts.
struct Plan {
  int64_t size = 0;
  int64_t partSize = 0;
  int count = 0;
  std::vector<std::string> digests;  // lower-case hex, part i at i - 1
  std::string composite;

  int64_t begin(int number) const { return int64_t{number - 1} * partSize; }
  int64_t length(int number) const { return std::min(size, begin(number) + partSize) - begin(number); }
  std::string checksum(int number) const { return *S3Client::hexToBase64(digests[number - 1]); }
};

// One pass over the file for every part's digest and the whole file's:
// bytes that no longer match the file's digest start nothing.
Result<Plan, S3Error> plan(int fd, const std::string& file, const std::string& fileSha, int64_t size) {
  Plan p;
  p.size = size;
  p.partSize = mp::partSize(size);
  p.count = static_cast<int>((size + p.partSize - 1) / p.partSize);
  std::vector<char> buffer(1 << 20);
  HashingWriter whole;
  for (int number = 1; number <= p.count; ++number) {
    HashingWriter part;
    const int64_t end = p.begin(number) + p.length(number);
    for (int64_t at = p.begin(number); at < end;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(end - at, static_cast<int64_t>(buffer.size())));
      const ssize_t n = fileio::preadUpTo(fd, buffer.data(), want, at);
      if (n <= 0) {
        return S3Error::file("couldn't read " + file + ": " +
                             (n < 0 ? std::strerror(errno) : "it is shorter than it was"));
      }
      part.update(buffer.data(), static_cast<size_t>(n));
      whole.update(buffer.data(), static_cast<size_t>(n));
      at += n;
    }
    p.digests.push_back(part.finishHex());
  }
  if (whole.finishHex() != fileSha) {
    return S3Error::file(file + " no longer holds the bytes of its SHA-256 " + fileSha);
  }
  p.composite = *mp::compositeChecksum(p.digests);
  return p;
}

bool noSuchUpload(const S3Error& e) {
  return e.kind == S3Error::Kind::http && e.status == 404;
}

}  // namespace

// One multipart upload of one file, from the check for a proven copy to the
// proof. Its parts are sent from worker threads; everything else runs on the
// caller's thread.
class S3PartsUpload {
 public:
  S3PartsUpload(const S3Client& client, int fd, const std::string& key, const std::string& sha,
                Plan plan, const PutOptions& options)
      : client_(client), fd_(fd), key_(key), sha_(sha), plan_(std::move(plan)),
        started_(options.started), quickKey_(options.quickKey), reuseProven_(options.reuseProven),
        deadline_(*options.deadline) {}

  Status<S3Error> run() {
    if (reuseProven_) {
      auto found = client_.head(key_);
      if (!found.ok()) return found.error();
      if (proven(found.value())) return Done{};
    }
    auto resumed = resume();
    if (!resumed.ok()) return resumed.error();
    if (!resumed.value()) {
      if (auto created = create(); !created.ok()) return created.error();
    }
    if (auto sent = sendParts(); !sent.ok()) return fail(sent.error());
    if (auto completed = complete(); !completed.ok()) return completed.error();
    if (completed_) return Done{};
    return prove();
  }

 private:
  bool proven(const std::optional<StoredObject>& stored) const {
    return stored && provesCopy(*stored, plan_.size, sha_, plan_.composite);
  }

  // Resumes the kept upload of this object when it is of this file and the
  // service still has it: true, with the parts it holds as they are here.
  // False when there is none to resume (one of another file is aborted).
  Result<bool, S3Error> resume() {
    if (!started_) return false;
    const auto kept = started_->find(client_.spec_.id, client_.spec_.bucket, key_);
    if (!kept) return false;
    if (kept->size != plan_.size || kept->sha256 != sha_ || kept->partSize != plan_.partSize) {
      if (client_.abortUpload(key_, kept->uploadId).ok()) (void)started_->forget(kept->uploadId);
      return false;
    }
    auto listed = client_.listParts(key_, kept->uploadId);
    if (!listed.ok()) {
      if (S3Retry::retryable(listed.error())) return listed.error();  // kept for the next run
      // Gone, or its parts cannot be checked: started again.
      if (noSuchUpload(listed.error()) || client_.abortUpload(key_, kept->uploadId).ok()) {
        (void)started_->forget(kept->uploadId);
      }
      return false;
    }
    std::map<int, std::string> keptEtags;
    for (const auto& p : kept->parts) {
      if (p.number >= 1 && p.number <= plan_.count && p.sha256 == plan_.digests[p.number - 1]) {
        keptEtags[p.number] = p.etag;
      }
    }
    uploadId_ = kept->uploadId;
    journaled_ = true;
    for (const HeldPart& p : listed.value()) {
      if (p.number < 1 || p.number > plan_.count || p.size != plan_.length(p.number)) continue;
      // The service's checksum proves the part; without one, the ETag it
      // gave when this part of this file was acknowledged.
      const bool same = p.checksum ? *p.checksum == plan_.checksum(p.number)
                                   : keptEtags.count(p.number) && keptEtags[p.number] == p.etag;
      if (same) parts_[p.number] = p.etag;
    }
    return true;
  }

  Status<S3Error> create() {
    auto request = client_.signedRequest("POST", key_, SigV4::emptyPayloadSha256, std::nullopt,
                                         {{"x-amz-checksum-algorithm", "SHA256"},
                                          {"x-amz-meta-sha256", sha_}},
                                         std::chrono::system_clock::now(), "uploads");
    if (!request) return S3Error::badURL();
    auto created = client_.send(*request);
    if (!created.ok()) return created.error();
    if (auto ok = S3Client::ensure2xx(created.value()); !ok.ok()) return ok.error();
    const auto uploadId = mp::elementText(created.value().body, "UploadId");
    if (!uploadId || uploadId->empty()) {
      return S3Error::badAnswer("the answer to starting an upload named no upload");
    }
    uploadId_ = *uploadId;
    if (started_) {
      auto kept = started_->begin({client_.spec_.id, client_.spec_.bucket, key_, uploadId_, quickKey_,
                                   plan_.size, sha_, plan_.partSize,
                                   localtime::isoTimestamp(now()), {}});
      journaled_ = kept.ok();
      if (!kept.ok()) warn(kept.error());
    }
    return Done{};
  }

  Result<std::string, S3Error> sendPart(int number, const std::atomic<bool>& stop) const {
    return S3Retry::untilDeadline(
        [&]() -> Result<std::string, S3Error> {
          auto request = client_.signedRequest(
              "PUT", key_, plan_.digests[number - 1], plan_.checksum(number), {},
              std::chrono::system_clock::now(),
              "partNumber=" + std::to_string(number) + "&" + idQuery(uploadId_));
          if (!request) return S3Error::badURL();
          request->bodySpan = http::FileSpan{fd_, plan_.begin(number), plan_.length(number)};
          auto answer = client_.send(*request);
          if (!answer.ok()) return answer.error();
          if (auto ok = S3Client::ensure2xx(answer.value()); !ok.ok()) return ok.error();
          auto etag = answer.value().header("ETag");
          if (!etag) return S3Error::badAnswer("no ETag for part " + std::to_string(number));
          return *etag;
        },
        deadline_, &stop);
  }

  // Sends the parts the service does not hold, partsInFlight at once; the
  // first failure stops the others.
  Status<S3Error> sendParts() {
    std::vector<int> needed;
    for (int number = 1; number <= plan_.count; ++number) {
      if (!parts_.count(number)) needed.push_back(number);
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<S3Error> failure;
    auto work = [&] {
      for (size_t i; !stop && (i = next++) < needed.size();) {
        const int number = needed[i];
        auto sent = sendPart(number, stop);
        std::lock_guard lock(mutex);
        if (!sent.ok()) {
          if (!failure) failure = sent.error();
          stop = true;
          return;
        }
        parts_[number] = sent.value();
        if (journaled_) {
          auto kept = started_->addPart(uploadId_, {number, plan_.length(number),
                                                    plan_.digests[number - 1], sent.value()});
          if (!kept.ok()) warn(kept.error());
        }
      }
    };
    {
      std::vector<std::jthread> workers;
      const size_t count = std::min(needed.size(), static_cast<size_t>(mp::partsInFlight));
      for (size_t w = 0; w < count; ++w) workers.emplace_back(work);
    }
    if (failure) return *failure;
    return Done{};
  }

  // CompleteMultipartUpload, sent again while its answer is lost. An answer
  // that is lost, or says the upload is gone, may be a completion whose
  // answer never came: then the object itself tells.
  Status<S3Error> complete() {
    std::vector<mp::Part> listed;
    for (const auto& [number, etag] : parts_) listed.push_back({number, etag, plan_.checksum(number)});
    const std::string body = mp::completeBody(listed);
    for (int made = 1;; ++made) {
      auto request = client_.signedRequest("POST", key_, sha256Hex(body), std::nullopt, {},
                                           std::chrono::system_clock::now(), idQuery(uploadId_));
      if (!request) return fail(S3Error::badURL());
      request->body = body;
      auto answer = client_.send(*request);
      std::optional<S3Error> error;
      if (!answer.ok()) {
        error = answer.error();
      } else if (auto ok = S3Client::ensure2xx(answer.value()); !ok.ok()) {
        error = ok.error();
      } else if (mp::elementText(answer.value().body, "Error")) {
        // The service may answer 200 and tell of a failure in the body.
        return fail(S3Client::refusal(answer.value()));
      } else {
        forgetUpload();
        return Done{};
      }
      if (S3Retry::retryable(*error) || noSuchUpload(*error)) {
        auto found = client_.head(key_);
        if (found.ok() && proven(found.value())) {
          forgetUpload();
          completed_ = true;
          return Done{};
        }
      }
      if (noSuchUpload(*error)) {
        forgetUpload();
        error->note = "the service no longer has the upload; the next run sends the file again";
        return *error;
      }
      if (!S3Retry::retryable(*error) || !S3Retry::pause(made, deadline_, nullptr)) return fail(*error);
    }
  }

  // The proof: the checksum of exactly the parts sent, and the file's digest
  // kept with the object.
  Status<S3Error> prove() const {
    auto found = S3Retry::untilDeadline([&] { return client_.head(key_); }, deadline_);
    if (!found.ok()) return found.error();
    if (!found.value()) return S3Error::http(404, "");
    const StoredObject& stored = *found.value();
    if (!stored.checksum) return S3Error::missingChecksum();
    if (*stored.checksum != plan_.composite) return S3Error::checksumMismatch(plan_.composite, *stored.checksum);
    if (!stored.keptSha256) return S3Error::missingChecksum();
    if (*stored.keptSha256 != sha_) return S3Error::checksumMismatch(sha_, *stored.keptSha256);
    return Done{};
  }

  // An upload that did not finish: kept for the next run when it ran out of
  // time and is kept in `started`, else aborted so that no part stays stored.
  S3Error fail(S3Error why) {
    if (noSuchUpload(why)) {
      forgetUpload();
      return why;
    }
    if (S3Retry::retryable(why) && journaled_) {
      why.note = "the parts sent stay for the next run";
      return why;
    }
    const Status<S3Error> gone = client_.abortUpload(key_, uploadId_);
    if (gone.ok() || noSuchUpload(gone.error())) {
      forgetUpload();
    } else {
      why.note = "its parts could not be removed (" + gone.error().describe() + ")";
    }
    return why;
  }

  void forgetUpload() {
    if (!journaled_) return;
    if (auto gone = started_->forget(uploadId_); !gone.ok()) warn(gone.error());
    journaled_ = false;
  }

  void warn(const std::string& why) const {
    const std::string line = "WARNING the upload of " + key_ + " cannot be resumed if it is cut short: " + why + "\n";
    std::fputs(line.c_str(), stderr);
  }

  const S3Client& client_;
  const int fd_;
  const std::string& key_;
  const std::string& sha_;
  const Plan plan_;
  StartedUploads* const started_;
  const std::string quickKey_;
  const bool reuseProven_;
  const std::chrono::steady_clock::time_point deadline_;
  std::string uploadId_;
  bool journaled_ = false;   // the upload is kept in started_
  bool completed_ = false;   // proven after a lost answer
  std::map<int, std::string> parts_;  // the parts the service holds: number, ETag
};

Status<S3Error> S3Client::putInParts(int fd, const std::string& file, const std::string& key,
                                     const std::string& fileSha, int64_t size,
                                     const PutOptions& options) const {
  auto planned = plan(fd, file, fileSha, size);
  if (!planned.ok()) return planned.error();
  return S3PartsUpload(*this, fd, key, fileSha, std::move(planned).value(), options).run();
}

}  // namespace qf
