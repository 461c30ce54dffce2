// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: it records
// every request as it arrived on the wire (head and body) and answers with a
// handler's raw text. One thread per connection, one request per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qf::testing {

// Each accepted connection passes from the acceptor thread to a worker thread of its own, which
// reads one request, records it, waits out the delay, asks the handler for the answer and sends
// it. The mutex guards the recorded requests and the list of workers, while the counters are
// atomics.
struct RawRequest {
  std::string head;  // request line and headers, up to the blank line
  std::string body;
};

class TinyHttpServer {
 public:
  // Gives the whole raw answer (status line, headers, blank line, body).
  using Handler = std::function<std::string(const RawRequest&)>;

  explicit TinyHttpServer(Handler handler, std::chrono::milliseconds delay = {})
      : handler_(std::move(handler)), delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the kernel picks a free one, and getsockname() below tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TinyHttpServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : workers_) t.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // A copy taken under the lock, so a test can walk it while workers append. A request is recorded
  // before its handler runs, so a client that has its answer finds its request here.
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The most requests that were at once between fully read and answered by the handler; a delay
  // makes them overlap.
  int peakInFlight() const { return peak_; }

  // A plain answer with a body and extra header lines ("Name: value\r\n").
  static std::string answer(int status, const std::string& body = "",
                            const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      // The destructor's shutdown() makes a blocked accept() fail, which ends the loop here.
      if (c < 0) return;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string data;
    char buf[65536];
    size_t headEnd = std::string::npos;
    size_t length = 0;
    while (true) {
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          std::string lower = data.substr(0, headEnd);
          std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
          if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos) {
            // 17 is the length of "\r\ncontent-length:"; stoul() skips the space after it. Without
            // the header the length stays 0.
            length = std::stoul(lower.substr(p + 17));
          }
        }
      }
      // With the blank line found at 40 and a length of 5, the request is complete at 49 bytes.
      if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      data.append(buf, static_cast<size_t>(n));
    }
    // The +2 keeps the last header's line end, so every header line in the head ends in "\r\n".
    RawRequest r{data.substr(0, headEnd + 2), data.substr(headEnd + 4, length)};
    const int now = ++inFlight_;
    int seen = peak_;
    // A failed exchange reloads `seen`, so the loop ends once the peak is at least `now`.
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {}
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
    }
    std::this_thread::sleep_for(delay_);
    // Runs without the lock, so handlers of parallel connections may run at the same time.
    const std::string out = handler_(r);
    --inFlight_;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    // Reads on until the client closes: closing with unread input could reset the connection and
    // lose the answer.
    while (::recv(c, buf, sizeof buf, 0) > 0) {}
    ::close(c);
  }

  Handler handler_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> inFlight_{0};
  std::atomic<int> peak_{0};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qf::testing
