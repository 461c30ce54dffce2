/*
 * Checks the week calculation, the retention rule and the whole backup pass. The date tests pin TZ
 * first, because day names are read in local time. The pass tests run backUp on a manifest in a
 * temporary directory, with scripted destinations and a fixed clock. They then compare what each
 * destination was handed, the text on standard error and the ledger read back from that directory.
 */
#include "engine/core/manifest_sql.h"
#include "engine/protection/records_backup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf::RecordsBackup {
namespace {

// Runs a test body under a given TZ and puts the old one back.
class ZoneGuard {
 public:
  // zone_ is set before the body runs, so this tzset() picks up the new TZ.
  explicit ZoneGuard(const char* zone) : zone_("TZ", std::string(zone)) { ::tzset(); }

 private:
  // Members go in reverse order: the old TZ is back before tzset runs.
  struct TzsetOnExit {
    ~TzsetOnExit() { ::tzset(); }
  } reload_;
  testing::ScopedEnv zone_;
};

// The expected week follows the Thursday: 2027-01-01 is a Friday, its Thursday is 2026-12-31, 364
// days after 1 January 2026, and 364 / 7 + 1 gives week 53 of 2026.
TEST(IsoWeek, YearForWeekOfYearAtTheEdges) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-12-29", "2024-52"},  // Sunday
      {"2024-12-30", "2025-1"},   // Monday: week 1 of the next year
      {"2021-01-01", "2020-53"},  // Friday: last week of the year before
      {"2021-01-03", "2020-53"},
      {"2021-01-04", "2021-1"},
      {"2020-12-31", "2020-53"},
      {"2026-01-01", "2026-1"},  // Thursday
      {"2027-01-01", "2026-53"},
      {"2025-03-14", "2025-11"},
      {"2025-3-14", std::nullopt},
      {"2025-02-30", std::nullopt},
      {"notes", std::nullopt},
  };
  // Days are read as local dates: zones far from UTC give the same weeks.
  for (const char* zone : {"UTC0", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
    // Scoped to one iteration, so the previous TZ is restored before the next zone is set.
    ZoneGuard guard(zone);
    for (const auto& [day, week] : cases) EXPECT_EQ(isoWeek(day), week) << day << " in " << zone;
  }
  // A Monday whose midnight a clock change skipped stays in its own week.
  ZoneGuard guard("Asia/Tehran");
  // The Thursday is 2021-03-25, 83 days after 1 January, and 83 / 7 + 1 is 12; the Sunday below
  // belongs to Thursday 2021-03-18, 76 days after, hence week 11.
  EXPECT_EQ(isoWeek("2021-03-22"), "2021-12");
  EXPECT_EQ(isoWeek("2021-03-21"), "2021-11");
}

// Gives `count` day names, newest first, starting with `last`.
std::vector<std::string> consecutiveDays(const std::string& last, int count) {
  std::vector<std::string> days;
  Date d = localtime::parseDay(last).value();
  for (int i = 0; i < count; ++i) {
    // Steps back from noon rather than midnight: a one-hour clock change then moves the instant to
    // 11:00 or 13:00 of the intended day, so no day is skipped or repeated.
    days.push_back(dayText(d + std::chrono::hours(12) - std::chrono::hours(24) * i));
  }
  return days;
}

TEST(Prunable, KeepsTwoBeforeDropSevenDaysAndFourWeeks) {
  // Must come before the cases, since building them already calls consecutiveDays, which reads
  // local time.
  ZoneGuard guard("Europe/Berlin");
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::string> doomed;
  };
  // In the twelve-week case the seven newest reach back to 2025-01-31, the next four each keep a
  // week, and 2024-12-27 finds four weeks already kept. In the year boundary case 2025-01-02 keeps
  // week 2025-1, which dooms 2024-12-31 and 2024-12-30, while 2024-12-08 would be a fifth week.
  const std::vector<Case> cases = {
      {"eight consecutive days", consecutiveDays("2025-03-16", 8), {}},
      // Ends on a Sunday: the newest seven are one ISO week; of the five before,
      // the Sunday of that week stays.
      {"twelve days ending on a Sunday",
       consecutiveDays("2025-03-16", 12),
       {"2025-03-08", "2025-03-07", "2025-03-06", "2025-03-05"}},
      {"one day in each of twelve weeks",
       {"2025-03-14", "2025-03-07", "2025-02-28", "2025-02-21", "2025-02-14", "2025-02-07",
        "2025-01-31", "2025-01-24", "2025-01-17", "2025-01-10", "2025-01-03", "2024-12-27"},
       {"2024-12-27"}},
      {"three before-drop names",
       {"2025-01-01-before-drop", "2025-03-01-before-drop", "2025-02-01-before-drop"},
       {"2025-01-01-before-drop"}},
      {"other names are never deleted",
       {"notes", "old-copy", "2025-3-1", "x-before-drop", "y-before-drop", "a-before-drop"},
       {"a-before-drop"}},
      // Weeks kept after the seven newest: newest day of each of the next four
      // weeks; the year boundary week counts once.
      {"week across a year boundary",
       {"2025-01-20", "2025-01-19", "2025-01-18", "2025-01-17", "2025-01-16", "2025-01-15",
        "2025-01-14", "2025-01-02", "2024-12-31", "2024-12-30", "2024-12-29", "2024-12-22",
        "2024-12-15", "2024-12-08"},
       {"2024-12-31", "2024-12-30", "2024-12-08"}},
      {"before-drop first, then days", [] {
         // The before-drop names are appended last, yet the doomed one is expected first, so the
         // order of the result cannot come from the order of the input.
         auto v = consecutiveDays("2025-03-16", 12);
         v.insert(v.end(), {"2025-01-01-before-drop", "2025-01-02-before-drop",
                            "2025-01-03-before-drop"});
         return v;
       }(),
       {"2025-01-01-before-drop", "2025-03-08", "2025-03-07", "2025-03-06", "2025-03-05"}},
  };
  // Compares whole vectors, so the order of the doomed names counts as well.
  for (const Case& c : cases) EXPECT_EQ(prunable(c.names), c.doomed) << c.name;
}

// A destination that answers from a script and remembers what it was given.
Ledger::Entry entryOf(std::string kind, std::optional<std::string> savedAt = std::nullopt) {
  // Fields not set here keep their defaults, which lets tests compare a whole entry with ==.
  Ledger::Entry e;
  e.kind = std::move(kind);
  e.savedAt = std::move(savedAt);
  return e;
}

// Gives the same answer on every write, where an empty answer stands for a skipped destination.
// The seen fields are public so that a test can read them after the pass.
class ScriptedDestination : public RecordsDestination {
 public:
  ScriptedDestination(std::string id, std::optional<DestinationResult> answer)
      : id_(std::move(id)), answer_(std::move(answer)) {}
  const std::string& id() const override { return id_; }
  std::string_view kind() const override { return "s3"; }
  std::optional<DestinationResult> write(const Prepared& prepared,
                                         const std::optional<Ledger::Entry>& entry,
                                         Date now) override {
    seenFile = prepared.file;
    // Has to be checked during the write, because the pass discards the snapshot before it
    // returns.
    seenFileExisted = fileio::exists(prepared.file);
    seenEntry = entry;
    seenNow = now;
    return answer_;
  }

  std::string seenFile;
  bool seenFileExisted = false;
  std::optional<Ledger::Entry> seenEntry;
  Date seenNow{};

 private:
  std::string id_;
  std::optional<DestinationResult> answer_;
};

class BackUpPass : public ::testing::Test {
 protected:
  // The manifest lies directly in `dir`, so the pass, which takes the manifest's parent as its
  // state directory, keeps its ledger there. `dir` is declared first and so outlives the open
  // manifest.
  BackUpPass() { manifest = Manifest::open(dir / "manifest.db").value(); }
  testing::TempDir dir;
  std::unique_ptr<Manifest> manifest;
  const Date passDate = localtime::parseIsoTimestamp("2025-03-14T10:00:00").value();
  PassClock clock = [this] { return passDate; };
};

TEST_F(BackUpPass, RecordsEveryDestinationAndDiscardsTheSnapshot) {
  // Both ways of writing the ledger must end in the same state, so one set of expectations serves
  // both.
  for (LedgerWrites writes : {LedgerWrites::oncePerPass, LedgerWrites::perDestination}) {
    ::unlink(ledgerPath(dir.path()).c_str());
    // Seeds a problem that the pass has to clear, even though one of its destinations fails.
    setProblem(dir.path(), "old problem");
    // Only "b" starts with an entry, so the test sees both an absent and an existing entry handed
    // to write().
    updateLedger(dir.path(), [](Ledger& l) { l.copies["b"] = entryOf("s3"); });

    std::vector<std::unique_ptr<RecordsDestination>> dests;
    dests.push_back(std::make_unique<ScriptedDestination>(
        "a", DestinationResult{Outcome::written(), std::nullopt, std::vector<std::string>{"d"}}));
    dests.push_back(std::make_unique<ScriptedDestination>(
        "b", DestinationResult{Outcome::failed("no route"), 3, std::nullopt}));
    dests.push_back(std::make_unique<ScriptedDestination>("skipped", std::nullopt));

    ::testing::internal::CaptureStderr();
    backUp(*manifest, dests, writes, clock);
    // Only the failure leaves a line; the written and the skipped destination print nothing here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "WARNING: records not copied to 'b': no route\n");

    // The casts are sound because this test created the objects, and `dests` still owns them after
    // the pass.
    auto& a = static_cast<ScriptedDestination&>(*dests[0]);
    auto& b = static_cast<ScriptedDestination&>(*dests[1]);
    EXPECT_TRUE(a.seenFileExisted);
    EXPECT_EQ(a.seenFile, b.seenFile);  // one snapshot for every destination
    EXPECT_FALSE(fileio::exists(a.seenFile));
    EXPECT_EQ(a.seenNow, passDate);
    EXPECT_EQ(a.seenEntry, std::nullopt);
    EXPECT_EQ(b.seenEntry, entryOf("s3"));

    Ledger l = loadLedger(dir.path());
    EXPECT_EQ(l.problem, std::nullopt);
    // The time comes from the fixed clock, not from the moment the test runs.
    EXPECT_EQ(l.copies.at("a").savedAt, "2025-03-14T10:00:00.000000");
    // The manifest was newly created and no photos were added.
    EXPECT_EQ(l.copies.at("a").files, 0);
    EXPECT_EQ(l.copies.at("a").history, std::vector<std::string>{"d"});
    EXPECT_EQ(l.copies.at("b").error, "no route");
    EXPECT_EQ(l.copies.count("skipped"), 0u);
  }
}

TEST_F(BackUpPass, FailedSnapshotSetsOnlyTheProblem) {
  // The odd savedAt "x" makes any rewrite of the entry show up in the comparison at the end.
  updateLedger(dir.path(), [](Ledger& l) { l.copies["a"] = entryOf("drive", "x"); });
  // Without this table prepare() fails its check, so the pass ends before it reaches a
  // destination.
  ASSERT_TRUE(ManifestSql::exec(*manifest, "DROP TABLE files").ok());
  std::vector<std::unique_ptr<RecordsDestination>> dests;
  dests.push_back(std::make_unique<ScriptedDestination>(
      "a", DestinationResult{Outcome::written(), std::nullopt, std::nullopt}));

  ::testing::internal::CaptureStderr();
  backUp(*manifest, dests, LedgerWrites::oncePerPass, clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: records not backed up: the records failed their check (no list of photos)\n");
  EXPECT_EQ(static_cast<ScriptedDestination&>(*dests[0]).seenFile, "");  // never asked
  Ledger l = loadLedger(dir.path());
  EXPECT_EQ(l.problem, "the records failed their check (no list of photos)");
  // The entry is untouched, savedAt included: a failed snapshot changes the ledger's problem and
  // nothing else.
  EXPECT_EQ(l.copies.at("a"), entryOf("drive", "x"));
}

TEST_F(BackUpPass, NoDestinationsDoNothing) {
  ASSERT_TRUE(ManifestSql::exec(*manifest, "DROP TABLE files").ok());  // a snapshot would fail loudly
  ::testing::internal::CaptureStderr();
  backUp(*manifest, {}, LedgerWrites::oncePerPass, clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The early return comes before any ledger update, so not even an empty ledger file is created.
  EXPECT_FALSE(fileio::exists(ledgerPath(dir.path())));
}

}  // namespace
}  // namespace qf::RecordsBackup
