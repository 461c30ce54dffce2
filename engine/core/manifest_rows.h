// Reading manifest result rows by the manifest's row rule: a required column
// that is NULL (or missing), or a number column that is not a decimal integer,
// spoils the row, which the list then leaves out; optional columns give
// nothing for NULL. Internal to the manifest's own files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/manifest_connection.h"

namespace qf::ManifestRows {

class Reader {
 public:
  explicit Reader(const ManifestConnection::Row& row) : row_(row) {}

  // False once a required column was missing or not a number.
  bool ok() const { return ok_; }

  std::string text(size_t i) {
    if (i >= row_.size() || !row_[i]) {
      ok_ = false;
      return {};
    }
    return *row_[i];
  }

  std::optional<std::string> optionalText(size_t i) const {
    return i < row_.size() ? row_[i] : std::nullopt;
  }

  int64_t number(size_t i) {
    auto value = optionalNumber(i);
    if (!value) ok_ = false;
    return value.value_or(0);
  }

  std::optional<int64_t> optionalNumber(size_t i) const {
    return i < row_.size() ? ManifestConnection::integerOf(row_[i]) : std::nullopt;
  }

 private:
  const ManifestConnection::Row& row_;
  bool ok_ = true;
};

// True when a and b differ by less than 2 (no overflow for any pair).
inline bool withinOne(int64_t a, int64_t b) {
  const uint64_t gap = a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                              : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  return gap < 2;
}

}  // namespace qf::ManifestRows
