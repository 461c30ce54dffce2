// S3Multipart's plan and documents, and S3Client's upload in parts.
#include "engine/offsite/s3_multipart.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/utf8.h"
#include "engine/offsite/s3_client.h"

namespace qf {
namespace S3Multipart {
namespace {

std::optional<std::string> hexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (char c : hex.substr(i, 2)) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    out += static_cast<char>(value);
  }
  return out;
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xmlUnescape(std::string_view text) {
  static const std::pair<std::string_view, char> named[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t semi = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    const std::string_view entity = text.substr(i + 1, semi - i - 1);
    bool done = false;
    for (const auto& [name, c] : named) {
      if (entity == name) {
        out += c;
        done = true;
      }
    }
    if (!done && entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x';
      const std::string digits(entity.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (!digits.empty() && end && *end == '\0' && cp <= 0x10FFFF) {
        out += utf8::encode(std::u32string(1, static_cast<char32_t>(cp)));
        done = true;
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

int64_t partSize(int64_t fileSize) {
  const int64_t mib = int64_t{1} << 20;
  const int64_t needed = (fileSize + maxParts - 1) / maxParts;
  return std::max(defaultPartSize, (needed + mib - 1) / mib * mib);
}

std::optional<std::string> compositeChecksum(const std::vector<std::string>& partDigests) {
  HashingWriter hash;
  for (const auto& digest : partDigests) {
    auto raw = hexBytes(digest);
    if (!raw || raw->size() != 32) return std::nullopt;
    hash.update(*raw);
  }
  return *S3Client::hexToBase64(hash.finishHex()) + "-" + std::to_string(partDigests.size());
}

std::string completeBody(const std::vector<Part>& parts) {
  std::string out = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : parts) {
    out += "<Part><PartNumber>" + std::to_string(p.number) + "</PartNumber><ETag>" +
           xmlEscape(p.etag) + "</ETag><ChecksumSHA256>" + xmlEscape(p.checksumBase64) +
           "</ChecksumSHA256></Part>";
  }
  return out + "</CompleteMultipartUpload>";
}

std::optional<std::string> elementText(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name);
  size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    const size_t after = at + open.size();
    if (after >= xml.size()) return std::nullopt;
    const char next = xml[after];
    if (next == '/' && xml.substr(after, 2) == "/>") return std::string();
    if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n') {
      at = after;  // a longer name that starts with this one
      continue;
    }
    const size_t start = xml.find('>', after);
    if (start == std::string_view::npos) return std::nullopt;
    if (xml[start - 1] == '/') return std::string();
    const size_t end = xml.find("</" + std::string(name) + ">", start + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return xmlUnescape(xml.substr(start + 1, end - start - 1));
  }
  return std::nullopt;
}

}  // namespace S3Multipart

namespace {

bool retryable(const S3Error& e) {
  return e.kind == S3Error::Kind::transport ||
         (e.kind == S3Error::Kind::http && (e.status >= 500 || e.status == 429));
}

std::string partQuery(int number, const std::string& uploadId) {
  return "partNumber=" + std::to_string(number) + "&uploadId=" + SigV4::uriEncode(uploadId, true);
}

}  // namespace

Status<S3Error> S3Client::putInParts(int fd, const std::string& file, const std::string& key,
                                     const std::string& fileSha, int64_t size) const {
  namespace mp = S3Multipart;
  const int64_t partSize = mp::partSize(size);
  const int count = static_cast<int>((size + partSize - 1) / partSize);

  // One pass over the file for every part's digest and the whole file's:
  // bytes that no longer match the file's digest start nothing.
  std::vector<std::string> digests;
  {
    std::vector<char> buffer(1 << 20);
    HashingWriter whole;
    for (int i = 0; i < count; ++i) {
      HashingWriter part;
      const int64_t begin = int64_t{i} * partSize;
      const int64_t end = std::min(size, begin + partSize);
      for (int64_t at = begin; at < end;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(end - at, buffer.size()));
        const ssize_t n = fileio::preadUpTo(fd, buffer.data(), want, at);
        if (n <= 0) {
          return S3Error::file("couldn't read " + file + ": " +
                               (n < 0 ? std::strerror(errno) : "it is shorter than it was"));
        }
        part.update(buffer.data(), static_cast<size_t>(n));
        whole.update(buffer.data(), static_cast<size_t>(n));
        at += n;
      }
      digests.push_back(part.finishHex());
    }
    const std::string read = whole.finishHex();
    if (read != fileSha) {
      return S3Error::file(file + " no longer holds the bytes of its SHA-256 " + fileSha);
    }
  }
  const std::string composite = *mp::compositeChecksum(digests);

  auto now = [] { return std::chrono::system_clock::now(); };
  auto create = signedRequest("POST", key, SigV4::emptyPayloadSha256, std::nullopt,
                              {{"x-amz-checksum-algorithm", "SHA256"},
                               {"x-amz-meta-sha256", fileSha}},
                              now(), "uploads");
  if (!create) return S3Error::badURL();
  auto created = send(*create);
  if (!created.ok()) return created.error();
  if (auto ok = ensure2xx(created.value()); !ok.ok()) return ok.error();
  const auto uploadId = mp::elementText(created.value().body, "UploadId");
  if (!uploadId || uploadId->empty()) {
    return S3Error::badAnswer("the answer to starting an upload named no upload");
  }

  // From here on, an upload that does not finish is aborted.
  auto abort = [&](S3Error why) -> S3Error {
    auto request = signedRequest("DELETE", key, SigV4::emptyPayloadSha256, std::nullopt, {},
                                 now(), "uploadId=" + SigV4::uriEncode(*uploadId, true));
    auto answer = send(*request);
    const Status<S3Error> gone =
        answer.ok() ? ensure2xx(answer.value()) : Status<S3Error>(answer.error());
    if (!gone.ok()) {
      why.note = "its parts could not be removed (" + gone.error().describe() + ")";
    }
    return why;
  };

  std::vector<mp::Part> parts(static_cast<size_t>(count));
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex failureMutex;
  std::optional<S3Error> failure;
  auto sendPart = [&](int i) -> Result<std::string, S3Error> {
    const std::string checksum = *hexToBase64(digests[i]);
    const int64_t begin = int64_t{i} * partSize;
    for (int attempt = 1;; ++attempt) {
      auto request = signedRequest("PUT", key, digests[i], checksum, {}, now(),
                                   partQuery(i + 1, *uploadId));
      request->bodySpan = http::FileSpan{fd, begin, std::min(size, begin + partSize) - begin};
      auto answer = send(*request);
      S3Error error;
      if (answer.ok()) {
        if (auto ok = ensure2xx(answer.value()); ok.ok()) {
          auto etag = answer.value().header("ETag");
          if (!etag) return S3Error::badAnswer("no ETag for part " + std::to_string(i + 1));
          return *etag;
        } else {
          error = ok.error();
        }
      } else {
        error = answer.error();
      }
      if (!retryable(error) || attempt >= mp::partAttempts || stop) return error;
      std::this_thread::sleep_for(std::chrono::seconds(attempt));
    }
  };
  auto work = [&] {
    for (int i; !stop && (i = next++) < count;) {
      auto sent = sendPart(i);
      if (!sent.ok()) {
        std::lock_guard lock(failureMutex);
        if (!failure) failure = sent.error();
        stop = true;
        return;
      }
      parts[i] = {i + 1, sent.value(), *hexToBase64(digests[i])};
    }
  };
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < std::min(count, mp::partsInFlight); ++w) workers.emplace_back(work);
  }
  if (failure) return abort(*failure);

  const std::string body = mp::completeBody(parts);
  auto complete = signedRequest("POST", key, sha256Hex(body), std::nullopt, {}, now(),
                                "uploadId=" + SigV4::uriEncode(*uploadId, true));
  complete->body = body;
  auto completed = send(*complete);
  if (!completed.ok()) return abort(completed.error());
  if (auto ok = ensure2xx(completed.value()); !ok.ok()) return abort(ok.error());
  // The service may answer 200 and tell of a failure in the body.
  if (mp::elementText(completed.value().body, "Error")) {
    return abort(refusal(completed.value()));
  }

  // The proof: the checksum of exactly the parts sent, and the file's digest
  // kept with the object.
  auto head = signedRequest("HEAD", key, SigV4::emptyPayloadSha256, std::nullopt,
                            {{"x-amz-checksum-mode", "ENABLED"}}, now());
  auto answer = send(*head);
  if (!answer.ok()) return answer.error();
  if (auto ok = ensure2xx(answer.value()); !ok.ok()) return ok.error();
  const auto stored = answer.value().header("x-amz-checksum-sha256");
  if (!stored) return S3Error::missingChecksum();
  if (*stored != composite) return S3Error::checksumMismatch(composite, *stored);
  const auto kept = answer.value().header("x-amz-meta-sha256");
  if (!kept) return S3Error::missingChecksum();
  if (*kept != fileSha) return S3Error::checksumMismatch(fileSha, *kept);
  return Done{};
}

}  // namespace qf
