/*
 * Derives a photo's day from its archive path, else from its import time, as a view into the
 * caller's text. dayFolder judges the folder's name, libraryDay picks the source, and
 * libraryDaySql carries the answer to SQLite. A connection must pass through registerFunction
 * before its statements can call it.
 */
#include "engine/core/library_day.h"

#include <sqlite3.h>

#include <algorithm>

#include "engine/core/manifest_connection.h"
#include "engine/core/utf8.h"

namespace qf::LibraryDay {

// Drops the last component and takes the one before it: "/lib/2024-01-01/A.JPG" gives
// "2024-01-01". Without a second slash, as in "2024-01-01/A.JPG", there is no day.
std::optional<std::string_view> dayFolder(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  p = p.substr(0, slash);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view name = p.substr(slash + 1);
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
    return name;
  }
  // Beyond ASCII, bytes and characters differ in number, so the shape is tested on code points.
  std::u32string cps = utf8::decode(name);
  if (cps.size() != 10 || cps[4] != U'-' || cps[7] != U'-') return std::nullopt;
  return name;
}

std::string_view libraryDay(std::string_view destPath, const std::optional<std::string_view>& importedAt) {
  if (auto day = dayFolder(destPath)) return *day;
  // substr stops at the end of a shorter text.
  if (importedAt) return importedAt->substr(0, 10);
  return {};
}

namespace {

using ManifestConnection::textArgument;

void libraryDaySql(sqlite3_context* context, int, sqlite3_value** args) {
  const std::string_view day = libraryDay(textArgument(args[0]).value_or(""), textArgument(args[1]));
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, as the view owns nothing.
  sqlite3_result_text(context, day.data(), static_cast<int>(day.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool registerFunction(sqlite3* db) {
  // Deterministic, so that an index may hold it; innocuous, so that the
  // schema's index and triggers may call it with untrusted schemas refused.
  return sqlite3_create_function_v2(db, sqlFunction, 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    libraryDaySql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace qf::LibraryDay
