#include "engine/core/journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

json::Value fileRecord(const std::string& dest, const std::string& srcName) {
  return {{"type", "file"},
          {"quick_key", std::string(64, 'a')},
          {"sha256", std::string(64, 'b')},
          {"size", 1234},
          {"src_name", srcName},
          {"dest", dest},
          {"imported_at", "2024-05-01T10:11:12.123456"},
          {"verified", true},
          {"session_id", nullptr}};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(Journal, AppendsOneCompactLinePerRecordCreatingTheHiddenFolder) {
  testing::TempDir dir;
  std::string root = dir / "new-archive";  // does not exist yet

  Journal::append(root, fileRecord("2024/2024-05-01/IMG_0001.JPG", "IMG_0001.JPG"));
  std::string first = fileio::readFile(Journal::path(root)).value_or("");
  Journal::append(root, fileRecord("2024/2024-05-01/IMG_0002.JPG", "IMG_0002.JPG"));

  EXPECT_EQ(Journal::path(root), root + "/.quietframe/journal.jsonl");
  std::string text = fileio::readFile(Journal::path(root)).value_or("");
  // The second append leaves the first line exactly as it was.
  ASSERT_EQ(text.substr(0, first.size()), first);
  EXPECT_EQ(
      first,
      R"({"dest":"2024\/2024-05-01\/IMG_0001.JPG","imported_at":"2024-05-01T10:11:12.123456",)"
      R"("quick_key":")" +
          std::string(64, 'a') + R"(","session_id":null,"sha256":")" + std::string(64, 'b') +
          R"(","size":1234,"src_name":"IMG_0001.JPG","type":"file",)"
          R"("verified":true})"
          "\n");
  EXPECT_EQ(lines(text).size(), 2u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(Journal, ALineAfterATornOneStartsOnALineOfItsOwn) {
  // A run killed in the middle of its write left a line without its end.
  testing::TempDir dir;
  std::string root = dir / "archive";
  Journal::append(root, fileRecord("2024/2024-05-01/IMG_0001.JPG", "IMG_0001.JPG"));
  const std::string whole = fileio::readFile(Journal::path(root)).value_or("");
  ASSERT_TRUE(fileio::replaceFile(Journal::path(root), whole + whole.substr(0, 40)).ok());

  Journal::append(root, fileRecord("2024/2024-05-01/IMG_0003.JPG", "IMG_0003.JPG"));

  const auto read = Journal::read(root);
  EXPECT_EQ(read.size(), 2u);
  EXPECT_TRUE(read.count("2024/2024-05-01/IMG_0003.JPG"));
  EXPECT_EQ(lines(fileio::readFile(Journal::path(root)).value_or("")).size(), 3u);
}

TEST(Journal, FailuresDropTheLineQuietly) {
  testing::TempDir dir;
  // ".quietframe" cannot be made: a file has its name.
  std::string blocked = dir / "blocked";
  dir.write("blocked/.quietframe", "not a folder");
  Journal::append(blocked, fileRecord("a.jpg", "a.jpg"));
  EXPECT_EQ(fileio::readFile(blocked + "/.quietframe").value_or(""), "not a folder");

  // The journal cannot be opened for writing: a folder has its name.
  std::string unopenable = dir / "unopenable";
  ASSERT_TRUE(fileio::makeDirs(Journal::path(unopenable)));
  Journal::append(unopenable, fileRecord("a.jpg", "a.jpg"));
  EXPECT_TRUE(fileio::isDirectory(Journal::path(unopenable)));
  EXPECT_TRUE(Journal::read(unopenable).empty());
}

TEST(Journal, ConcurrentAppendsFromTwoProcessesEachLandWhole) {
  testing::TempDir dir;
  const int perWriter = 400;
  // Lines longer than a page make a torn or overwritten line likely if the
  // appends were not atomic.
  std::string filler(6000, 'x');
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < perWriter; ++i) {
        json::Value r = fileRecord("w" + std::to_string(w) + "/" + std::to_string(i), filler);
        Journal::append(dir.path(), r);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string text = fileio::readFile(Journal::path(dir.path())).value_or("");
  auto all = lines(text);
  ASSERT_EQ(all.size(), static_cast<size_t>(2 * perWriter));
  for (const auto& line : all) {
    json::Value v = json::parse(line);
    ASSERT_TRUE(v.is_object()) << "torn line: " << line.substr(0, 80);
    EXPECT_EQ(v["src_name"], filler);
  }
  EXPECT_EQ(Journal::read(dir.path()).size(), static_cast<size_t>(2 * perWriter));
}

TEST(Journal, ReaderKeepsFileLinesWithTextDestAndTheLastOneWins) {
  testing::TempDir dir;
  const char* const journalLines[] = {
      // The first line for a.jpg, replaced by the later one below.
      R"({"type":"file","dest":"2024\/a.jpg","imported_at":"old","src_name":"A_OLD.JPG"})",
      // Passed over: not JSON, not an object, another type, no or non-text dest.
      "garbage",
      "",
      R"(["type","file"])",
      R"({"type":"folder","dest":"2024"})",
      R"({"dest":"typeless.jpg"})",
      R"({"type":"file","dest":42})",
      R"({"type":"file","src_name":"nodest.jpg"})",
      // Missing or non-text imported_at / src_name read as empty.
      R"({"type":"file","dest":"2024/b.jpg","imported_at":17})",
      R"({"type":"file","dest":"2024/a.jpg","imported_at":"new","src_name":"A.JPG",)"
      R"("mirror_of":"archive"})",
  };
  std::string journal;
  for (const char* line : journalLines) journal += std::string(line) + "\n";
  journal += R"({"type":"file","dest":"2024/c.jp)";  // a half-written last line
  dir.write(".quietframe/journal.jsonl", journal);

  auto entries = Journal::read(dir.path());
  std::map<std::string, Journal::Entry> expected = {
      {"2024/a.jpg", {"new", "A.JPG"}},
      {"2024/b.jpg", {"", ""}},
  };
  EXPECT_EQ(entries, expected);
}

TEST(Journal, ReadingAMissingJournalGivesNothing) {
  testing::TempDir dir;
  EXPECT_TRUE(Journal::read(dir / "nowhere").empty());
}

}  // namespace
}  // namespace qf
