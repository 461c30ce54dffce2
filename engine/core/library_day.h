// The day under which the library lists a photo, and the SQL function that
// gives it to the manifest's own statements.
//
// A photo's day is the name of its archive folder when that looks like a day
// ("yyyy-MM-dd": ten characters with "-" fifth and eighth), else the first
// ten characters of its import time, else the empty text. The library's order
// (newest day first) is kept by an index on this day, so the manifest itself
// must compute it: every connection gets the deterministic SQL function
// library_day(dest_path, imported_at), which answers exactly libraryDay.
//
// Pure functions; registering the SQL function touches only the connection
// given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace qf::LibraryDay {

// The folder name of an archive path when it has the shape of a day; nothing
// otherwise. A view into `path`.
std::optional<std::string_view> dayFolder(std::string_view path);

// The day a photo is listed under (see above), a view into one of the two.
std::string_view libraryDay(std::string_view destPath, const std::optional<std::string_view>& importedAt);

// The name of the SQL function.
inline constexpr const char* sqlFunction = "library_day";

// Adds library_day(dest_path, imported_at) to the connection. A NULL
// dest_path is taken as empty, a NULL import time as none. False when SQLite
// refuses it.
bool registerFunction(sqlite3* db);

}  // namespace qf::LibraryDay
