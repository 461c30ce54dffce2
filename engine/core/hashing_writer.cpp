/*
 * Wraps an OpenSSL digest context that lives as long as the object: the constructor starts it,
 * update feeds it and finishHex closes it.
 */
#include "engine/core/hashing_writer.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

namespace qf {

HashingWriter::HashingWriter() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

HashingWriter::~HashingWriter() { EVP_MD_CTX_free(ctx_); }

void HashingWriter::update(const void* data, size_t len) {
  // An empty view may carry a null pointer, so nothing is passed on for it.
  if (len > 0) EVP_DigestUpdate(ctx_, data, len);
}

std::string HashingWriter::finishHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // High half first: byte 0x3f becomes "3" then "f", so 32 digest bytes give 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  HashingWriter h;
  h.update(bytes);
  return h.finishHex();
}

}  // namespace qf
