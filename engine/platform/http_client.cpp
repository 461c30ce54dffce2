// http::Client over libcurl: one easy handle per request, driven by a multi
// handle when several run at once.
#include "engine/platform/http_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/core/trim.h"

namespace qf::http {
namespace {

// Clients constructed at the same time wait here until the one global set-up is done, so it comes
// before the handles their requests create.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal reads as many characters from b as a has. The
  // casts are needed because std::tolower is undefined for negative values, which a plain char can
  // hold.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What is trimmed around a header's name and value: blanks and the line end.
constexpr std::string_view headerSpace = " \t\r\n";

// One request in flight: its easy handle and everything the callbacks use.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  FILE* file = nullptr;
  std::optional<FileSpan> span;  // bytes still to send: offset moves on, length shrinks
  // A view of the request's body, not a copy: the request must outlive the transfer.
  std::string_view memoryBody;
  size_t memoryOffset = 0;
  Response response;
  // libcurl writes its detailed message here and holds the address, one more reason a transfer
  // must not be copied or moved.
  char errorText[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // The handle goes first, since it still refers to the header list, which libcurl does not
    // copy.
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
    if (file) std::fclose(file);
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    static_cast<Transfer*>(self)->response.body.append(data, size * count);
    // Returning a different number than was offered would make libcurl fail the transfer.
    return size * count;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      t->response.headers.clear();  // an interim answer's headers are not the final ones
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->response.headers.emplace_back(std::string(trimmed(line.substr(0, colon), headerSpace)),
                                       std::string(trimmed(line.substr(colon + 1), headerSpace)));
    }
    return size * count;
  }

  static size_t onRead(char* buffer, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t room = size * count;
    if (t->span) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(t->span->length, room));
      // Returning 0 tells libcurl that the body is complete.
      if (want == 0) return 0;
      ssize_t n;
      do {
        // pread leaves the descriptor's own position alone, so several transfers can send parts of
        // one open file. A span at offset 100 with length 50 that is read in one go moves to
        // offset 150 and length 0.
        n = ::pread(t->span->fd, buffer, want, t->span->offset);
      } while (n < 0 && errno == EINTR);
      // A file that ends before its span would make the body short: abort.
      if (n <= 0) return CURL_READFUNC_ABORT;
      t->span->offset += n;
      t->span->length -= n;
      return static_cast<size_t>(n);
    }
    if (t->file) {
      const size_t n = std::fread(buffer, 1, room, t->file);
      // fread returns 0 both at the end and on an error; just the error may abort.
      if (n == 0 && std::ferror(t->file)) return CURL_READFUNC_ABORT;
      return n;
    }
    const size_t n = std::min(room, t->memoryBody.size() - t->memoryOffset);
    std::memcpy(buffer, t->memoryBody.data() + t->memoryOffset, n);
    t->memoryOffset += n;
    return n;
  }

  // Prepares the handle for `r`; a body file that cannot be opened fails.
  std::optional<TransportError> setUp(const Request& r) {
    easy = curl_easy_init();
    if (!easy) return TransportError{"couldn't start a network transfer"};
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A redirect is handed to the caller as the response.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.totalTimeout.count()));
    // libcurl counts this in whole seconds, so it is rounded up: 1500 ms give 2 and 1000 ms give
    // 1. The minimum of 1 matters because 0 would switch the idle check off.
    const long idleSeconds = std::max<long>(1, (r.idleTimeout.count() + 999) / 1000);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);

    // Only the caller's headers: libcurl's defaults are switched off.
    for (const auto& [name, value] : r.headers) {
      // libcurl sends a header with an empty value when the line is "Name;"; a line "Name:" would
      // remove the header instead.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headerList = curl_slist_append(headerList, line.c_str());
    }
    headerList = curl_slist_append(headerList, "Accept:");
    headerList = curl_slist_append(headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

    const bool hasBody = r.bodySpan || !r.bodyFile.empty() || !r.body.empty();
    if (r.method == "HEAD") {
      // Without this libcurl would wait for a body that an answer to HEAD does not carry.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.method == "GET" && !hasBody) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if ((r.method == "DELETE") && !hasBody) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else {
      // Every other request sends its body (maybe empty) with a known length:
      // no chunked encoding, no form content type added.
      curl_off_t size = 0;
      // If a request sets several bodies, the span wins over the file and the file over the
      // string.
      if (r.bodySpan) {
        if (r.bodySpan->fd < 0 || r.bodySpan->offset < 0 || r.bodySpan->length < 0) {
          return TransportError{"no file to read the body from"};
        }
        span = r.bodySpan;
        size = static_cast<curl_off_t>(r.bodySpan->length);
      } else if (!r.bodyFile.empty()) {
        file = std::fopen(r.bodyFile.c_str(), "rb");
        struct stat st {};
        // A file opened before this fails is closed by the destructor.
        if (!file || fstat(fileno(file), &st) != 0) {
          return TransportError{"open " + r.bodyFile + ": " + std::strerror(errno)};
        }
        size = st.st_size;
      } else {
        memoryBody = r.body;
        size = static_cast<curl_off_t>(r.body.size());
      }
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size);
      // An upload would go out as PUT; this puts the request's own method in its place.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    return std::nullopt;
  }

  Outcome finish(CURLcode code) {
    if (code != CURLE_OK) {
      std::string message = curl_easy_strerror(code);
      // The detail is added when it says more than libcurl's general text for the code.
      if (errorText[0] && message != errorText) message += std::string(" (") + errorText + ")";
      return TransportError{message};
    }
    // An HTTP error status is still a response: 404 arrives here as a success of the transport.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    // Moves the response out, so this may run once per transfer.
    return std::move(response);
  }
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

Client::Client() { initOnce(); }

Outcome Client::perform(const Request& request) const {
  Transfer t;
  if (auto failed = t.setUp(request)) return *failed;
  return t.finish(curl_easy_perform(t.easy));
}

std::vector<Outcome> Client::performAll(const std::vector<Request>& requests,
                                        int maxInFlight) const {
  std::vector<std::optional<Outcome>> results(requests.size());
  // Held by pointer because libcurl keeps each transfer's address while it runs.
  std::vector<std::unique_ptr<Transfer>> transfers(requests.size());
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              &curl_multi_cleanup);
  // A limit of 0 or less becomes 1; otherwise nothing would start and the results would stay
  // empty.
  const size_t limit = static_cast<size_t>(std::max(1, maxInFlight));
  size_t next = 0, inFlight = 0;

  auto startMore = [&] {
    while (next < requests.size() && inFlight < limit) {
      const size_t i = next++;
      transfers[i] = std::make_unique<Transfer>();
      if (auto failed = transfers[i]->setUp(requests[i])) {
        // A request that cannot be set up takes no slot, and the loop goes on with the next one.
        results[i] = *failed;
        transfers[i].reset();
        continue;
      }
      // The index travels with the handle, so results land in request order whichever transfer
      // finishes first.
      curl_easy_setopt(transfers[i]->easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(i));
      curl_multi_add_handle(multi.get(), transfers[i]->easy);
      ++inFlight;
    }
  };

  startMore();
  while (inFlight > 0) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      const size_t i = reinterpret_cast<size_t>(priv);
      // Read before the handle is removed, because removing it invalidates the message.
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi.get(), transfers[i]->easy);
      results[i] = transfers[i]->finish(code);
      transfers[i].reset();
      --inFlight;
    }
    startMore();
    // Sleeps until a socket is ready or 100 ms have passed, so the loop does not spin.
    if (inFlight > 0) curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }

  std::vector<Outcome> out;
  out.reserve(results.size());
  // Each result is set by now: startMore has taken every index, and each one ended in a failed
  // set-up or in finish.
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace qf::http
