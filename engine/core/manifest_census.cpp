#include "engine/core/manifest_census.h"

#include <sqlite3.h>

#include <charconv>

#include "engine/core/file_io.h"
#include "engine/core/manifest_connection.h"
#include "engine/core/utf8.h"

namespace qf::ManifestCensus {

std::string extensionOf(std::string_view srcName) {
  return fileio::lowerExtension(fileio::lastComponent(std::string(srcName)));
}

std::string importKey(std::string_view importedAt) {
  return std::string(importedAt.substr(0, importKeyLength));
}

std::optional<std::string> captureDay(std::string_view destPath) {
  // A one-component path has "." as its parent, which the shape test refuses.
  const std::string folder = fileio::lastComponent(fileio::parentPath(std::string(destPath)));
  const std::u32string chars = utf8::decode(folder);
  if (chars.size() != 10 || chars[4] != U'-' || chars[7] != U'-') return std::nullopt;
  return folder;
}

bool isListable(const std::optional<std::string_view>& quickKey,
                const std::optional<std::string_view>& sha256,
                const std::optional<std::string_view>& size) {
  return quickKey && sha256 && size && ManifestConnection::integerOf(std::string(*size)).has_value();
}

void splitIds(const std::optional<std::string>& packed, std::vector<std::string>& ids) {
  ids.clear();
  if (!packed) return;
  const std::string& s = *packed;
  size_t at = 0;
  while (at < s.size()) {
    const size_t colon = s.find(':', at);
    if (colon == std::string::npos) break;
    size_t length = 0;
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + colon, length);
    if (ec != std::errc() || end != s.data() + colon || colon + 1 + length > s.size()) break;
    ids.emplace_back(s, colon + 1, length);
    at = colon + 1 + length;
  }
}

namespace {

using ManifestConnection::textArgument;

void resultText(sqlite3_context* context, const std::string& text) {
  sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void extensionSql(sqlite3_context* context, int, sqlite3_value** args) {
  resultText(context, extensionOf(textArgument(args[0]).value_or("")));
}

void importKeySql(sqlite3_context* context, int, sqlite3_value** args) {
  resultText(context, importKey(textArgument(args[0]).value_or("")));
}

void captureDaySql(sqlite3_context* context, int, sqlite3_value** args) {
  resultText(context, captureDay(textArgument(args[0]).value_or("")).value_or(""));
}

// census_flags(quick_key, sha256, size, dest_path, imported_at)
void flagsSql(sqlite3_context* context, int, sqlite3_value** args) {
  int64_t flags = 0;
  if (sqlite3_value_type(args[3]) != SQLITE_NULL) flags |= hasDest;
  if (isListable(textArgument(args[0]), textArgument(args[1]), textArgument(args[2]))) flags |= listable;
  if (sqlite3_value_type(args[4]) != SQLITE_NULL) flags |= hasImport;
  sqlite3_result_int64(context, flags);
}

}  // namespace

bool registerFunctions(sqlite3* db) {
  // Deterministic and innocuous, so that the schema's triggers may call them.
  const int kind = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Function {
    const char* name;
    int arguments;
    void (*body)(sqlite3_context*, int, sqlite3_value**);
  };
  const Function functions[] = {{"census_ext", 1, extensionSql},
                                {"census_import_key", 1, importKeySql},
                                {"census_capture_day", 1, captureDaySql},
                                {"census_flags", 5, flagsSql}};
  for (const auto& f : functions) {
    if (sqlite3_create_function_v2(db, f.name, f.arguments, kind, nullptr, f.body, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      return false;
    }
  }
  return true;
}

}  // namespace qf::ManifestCensus
