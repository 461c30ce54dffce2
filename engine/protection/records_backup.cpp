#include "engine/protection/records_backup.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <functional>
#include <set>

#include "engine/core/file_io.h"

namespace qf::RecordsBackup {

std::string dayText(Date d) { return localtime::day(d); }

std::optional<std::string> isoWeek(std::string_view dayName) {
  // The name must be a day of the local calendar; its week is then a matter
  // of the calendar alone. Working on the date's fields rather than on the
  // instant of its local midnight keeps days whose midnight a clock change
  // skips (Asia/Tehran, 2021-03-22) in their own week.
  if (!localtime::parseDay(dayName)) return std::nullopt;
  using namespace std::chrono;
  auto number = [&](size_t pos, size_t len) {
    int v = 0;
    for (char c : dayName.substr(pos, len)) v = v * 10 + (c - '0');
    return v;
  };
  const sys_days date{year{number(0, 4)} / month{static_cast<unsigned>(number(5, 2))} /
                      day{static_cast<unsigned>(number(8, 2))}};
  // The week belongs to the year of its Thursday.
  const int isoWeekday = static_cast<int>(weekday{date}.iso_encoding());  // Monday 1
  const sys_days thursday = date + days{4 - isoWeekday};
  const year_month_day ymd{thursday};
  const sys_days firstOfYear{ymd.year() / January / 1};
  const int week = static_cast<int>((thursday - firstOfYear).count() / 7 + 1);
  return std::to_string(static_cast<int>(ymd.year())) + "-" + std::to_string(week);
}

std::vector<std::string> prunable(const std::vector<std::string>& names) {
  std::vector<std::string> beforeDrop, days;
  for (const std::string& n : names) {
    if (n.ends_with(beforeDropSuffix))
      beforeDrop.push_back(n);
    else if (localtime::parseDay(n))
      days.push_back(n);
  }
  std::sort(beforeDrop.begin(), beforeDrop.end(), std::greater<>());
  std::sort(days.begin(), days.end(), std::greater<>());

  std::vector<std::string> doomed;
  for (size_t i = 2; i < beforeDrop.size(); ++i) doomed.push_back(beforeDrop[i]);

  std::set<std::string> keptWeeks;
  for (size_t i = 7; i < days.size(); ++i) {
    std::string week = isoWeek(days[i]).value_or("0-0");
    if (keptWeeks.count(week) || keptWeeks.size() >= 4) {
      doomed.push_back(days[i]);
    } else {
      keptWeeks.insert(week);
    }
  }
  return doomed;
}

void backUp(const Manifest& manifest,
            const std::vector<std::unique_ptr<RecordsDestination>>& destinations,
            LedgerWrites writes, const PassClock& clock) {
  if (destinations.empty()) return;
  const std::string stateDir = fileio::parentPath(manifest.path());

  auto prepared = prepare(manifest);
  if (!prepared.ok()) {
    std::string description = prepared.error().describe();
    std::string line = "WARNING: records not backed up: " + description + "\n";
    std::fputs(line.c_str(), stderr);
    setProblem(stateDir, description);
    return;
  }
  const Prepared& snapshot = prepared.value();
  const Date now = clock ? clock() : qf::now();

  struct Reported {
    const RecordsDestination* dest;
    DestinationResult result;
  };
  std::vector<Reported> done;
  // Read once per pass; with an update per destination, each one starts from
  // the file as it is then.
  Ledger known;
  if (writes != LedgerWrites::perDestination) known = loadLedger(stateDir);

  auto recordOne = [&](Ledger& ledger, const Reported& d) {
    ledger.record(d.dest->id(), d.dest->kind(), d.result.outcome, snapshot, now,
                  d.result.previousFiles, d.result.history);
  };

  for (const auto& dest : destinations) {
    if (writes == LedgerWrites::perDestination) known = loadLedger(stateDir);
    std::optional<Ledger::Entry> entry;
    if (auto it = known.copies.find(dest->id()); it != known.copies.end()) entry = it->second;

    auto result = dest->write(snapshot, entry, now);
    if (!result) continue;
    report(dest->id(), result->outcome, snapshot);
    Reported d{dest.get(), std::move(*result)};
    if (writes == LedgerWrites::perDestination) {
      updateLedger(stateDir, [&](Ledger& l) {
        l.problem.reset();
        recordOne(l, d);
      });
    } else {
      done.push_back(std::move(d));
    }
  }

  if (writes == LedgerWrites::oncePerPass && !done.empty()) {
    updateLedger(stateDir, [&](Ledger& l) {
      l.problem.reset();
      for (const Reported& d : done) recordOne(l, d);
    });
  }
  snapshot.discard();
}

}  // namespace qf::RecordsBackup
