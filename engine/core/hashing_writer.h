// HashingWriter: a running SHA-256, finished as 64 lower-case hex characters.
// One object per digest; not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace qf {

class HashingWriter {
 public:
  HashingWriter();
  ~HashingWriter();
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  void update(const void* data, size_t len);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

  // The digest of everything fed so far. Call once.
  std::string finishHex();

 private:
  evp_md_ctx_st* ctx_;
};

// SHA-256 of a byte string as lower-case hex.
std::string sha256Hex(std::string_view bytes);

}  // namespace qf
