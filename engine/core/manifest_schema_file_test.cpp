// The schema a new manifest gets, as the stock sqlite3 shell prints it, held
// against the copy checked in beside this code
// (engine/core/testdata/manifest-schema.sql), which docs/MANIFEST-FORMAT.md
// describes: a change of a table, an index, a trigger or the version shows
// here, so that the document changes with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_schema.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

const char* const copyPath = "engine/core/testdata/manifest-schema.sql";

// The shell's answer to `command` on the file at `db`.
testing::ProcessResult shell(const std::string& db, const std::string& command) {
  testing::ProcessOptions opts;
  opts.input = command + "\n";
  return testing::runProcess({"sqlite3", "-batch", "-bail", db}, opts);
}

// A line (or a one-line answer) with its blanks trimmed and each
// run of them made one space.
std::string squeezed(const std::string& line) {
  std::string out;
  for (char c : line) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The statements of ".schema" output, each its lines squeezed, blank lines
// left out, in the order of their text: the order in which the schema's
// objects were made is no part of it. A statement begins at a line that
// begins with "CREATE " (no line of a trigger's body does).
std::vector<std::string> statements(const std::string& schema) {
  std::vector<std::string> out;
  std::istringstream lines(schema);
  for (std::string line; std::getline(lines, line);) {
    line = squeezed(line);
    if (line.empty()) continue;
    if (out.empty() || line.rfind("CREATE ", 0) == 0) {
      out.push_back(line);
    } else {
      out.back() += "\n" + line;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The statements of `a` that `b` lacks, each followed by a blank line.
std::string onlyIn(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::set<std::string> other(b.begin(), b.end());
  std::string out;
  for (const auto& statement : a) {
    if (!other.count(statement)) out += statement + "\n\n";
  }
  return out.empty() ? "(none)\n" : out;
}

TEST(ManifestSchemaFile, TheShellPrintsTheSchemaOfTheCheckedInCopy) {
  testing::TempDir dir;
  const std::string db = dir / "manifest.db";
  {
    auto opened = Manifest::open(db);
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    // Made on first use (a camera's or a watched folder's import), with its
    // kept counts; part of the format all the same.
    opened.value()->ensureCameraTable();
  }
  const auto version = shell(db, "PRAGMA user_version;");
  if (version.status == 127) GTEST_SKIP() << "the sqlite3 shell is missing (scripts/setup.sh installs it)";
  ASSERT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(squeezed(version.out), std::to_string(ManifestSchema::version));
  const auto printed = shell(db, ".schema");
  ASSERT_EQ(printed.status, 0) << printed.err;

  // The copy: the version's line, then the statements as the shell prints them.
  const auto copy = fileio::readFile(fileio::join(QUIETFRAME_SOURCE_DIR, copyPath));
  ASSERT_TRUE(copy.has_value()) << copyPath << " cannot be read";
  const auto versionEnd = std::min(copy->find('\n'), copy->size());
  const std::string versionLine = "PRAGMA user_version = " + squeezed(version.out) + ";";
  const std::string copyVersionLine = squeezed(copy->substr(0, versionEnd));
  const auto engineStatements = statements(printed.out);
  const auto copyStatements = statements(copy->substr(versionEnd));
  if (versionLine == copyVersionLine && engineStatements == copyStatements) return;
  ADD_FAILURE() << "the schema a new manifest gets differs from " << copyPath
                << ": when the change is meant, update both that copy and docs/MANIFEST-FORMAT.md, which "
                   "describes it (the copy's first line is the version, then the shell's .schema; order and "
                   "blanks do not matter)\n"
                << "version: the engine's \"" << versionLine << "\", the copy's \"" << copyVersionLine << "\"\n"
                << "only in the engine's schema:\n"
                << onlyIn(engineStatements, copyStatements) << "only in the copy:\n"
                << onlyIn(copyStatements, engineStatements);
}

}  // namespace
}  // namespace qf
