// Records written by an earlier release, built from the dumps in testdata.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "engine/core/file_io.h"

namespace qf::e2e {

// The manifest of an earlier release at `path`, built from its dump
// testdata/`name`, then `then` (SQL) run on it. Its order index calls
// library_day, which only that release's engine registered; the stand-in
// gives the day of the import. No reader of this engine uses that index, and
// the upgrade drops it.
inline void writeReleaseRecords(const std::string& path, const std::string& name, const std::string& then = "") {
  const auto dump = fileio::readFile(std::string(QUIETFRAME_SOURCE_DIR) + "/tests/e2e/testdata/" + name);
  ASSERT_TRUE(dump) << "testdata/" << name << " is missing";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_create_function(
                db, "library_day", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                [](sqlite3_context* c, int, sqlite3_value** args) {
                  sqlite3_result_text(c, reinterpret_cast<const char*>(sqlite3_value_text(args[1])), 10,
                                      SQLITE_TRANSIENT);
                },
                nullptr, nullptr),
            SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, (*dump + then).c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

}  // namespace qf::e2e
