// The library browser's questions: kept day counts, counted totals and one
// page's rows read along the order index "files_library_order", or for the
// views of marked photos along their kept order "library_marked_order".
#include <algorithm>
#include <functional>

#include "engine/core/manifest.h"
#include "engine/core/manifest_schema.h"

namespace qf {
namespace {

std::string viewCondition(const std::string& view) {
  if (view == "photos") return "m.quick_key IS NULL OR m.hidden_at IS NULL AND m.deleted_at IS NULL";
  if (view == "hidden") return "m.hidden_at IS NOT NULL AND m.deleted_at IS NULL";
  if (view == "deleted") return "m.deleted_at IS NOT NULL AND m.purged_at IS NULL";
  if (view == "removed") return "m.purged_at IS NOT NULL";
  return "m.hidden_at IS NULL AND m.deleted_at IS NULL";
}

// The bit of a view in "library_day_counts"."views" (see the triggers that
// keep it).
int viewBit(const std::string& view) {
  if (view == "hidden") return 2;
  if (view == "deleted") return 4;
  if (view == "removed") return 8;
  return 1;
}

// Whether the view's photos are kept in "library_marked_order" (the views
// of marked photos, which are few among many).
bool markedView(const std::string& view) { return viewBit(view) != 1; }

const std::string& dayExpression() {
  static const std::string day = ManifestSchema::libraryDay("f");
  return day;
}

// The WHERE clause of a selection with its parameters. `tagsByIn` asks for
// the tags as IN lists, which let a count start from the tags' index; a page
// tests them row by row along the order index.
std::string whereOf(const Manifest::LibrarySelection& s, bool tagsByIn, Manifest::Params& params) {
  std::string sql = " WHERE f.dest_path IS NOT NULL AND f.quick_key IS NOT NULL AND (" +
                    viewCondition(s.view) + ")";
  for (const auto& tag : s.tags) {
    sql += tagsByIn ? " AND f.quick_key IN (SELECT t.quick_key FROM library_tags t WHERE t.tag = ?)"
                    : " AND EXISTS (SELECT 1 FROM library_tags t WHERE t.quick_key = f.quick_key AND t.tag = ?)";
    params.push_back(tag);
  }
  if (s.pick == "picks") sql += " AND r.pick = 1";
  if (s.pick == "rejects") sql += " AND r.pick = -1";
  if (s.pick == "unflagged") sql += " AND r.pick IS NULL";
  if (s.minStars > 0) {
    sql += " AND COALESCE(r.rating, 0) >= " + std::to_string(std::min<int64_t>(s.minStars, 5));
  }
  return sql;
}

const char* const joins =
    " LEFT JOIN library_marks m USING (quick_key)\n"
    " LEFT JOIN library_ratings r ON r.quick_key = f.quick_key\n";

// The photos a selection's statement reads and the condition that limits
// them to its view: a marked view's from its kept order (o), the others'
// from "files" along the order index.
std::string sourceOf(const Manifest::LibrarySelection& s, const char* filesIndex) {
  if (!markedView(s.view)) return std::string(" FROM files f") + filesIndex + joins;
  // The kept order first: the join goes from its rows to their files.
  return std::string(" FROM library_marked_order o CROSS JOIN files f ON f.quick_key = o.quick_key\n") +
         " LEFT JOIN library_marks m ON m.quick_key = f.quick_key\n"
         " LEFT JOIN library_ratings r ON r.quick_key = f.quick_key\n";
}
std::string viewRows(const Manifest::LibrarySelection& s) {
  return markedView(s.view) ? " AND o.view = " + std::to_string(viewBit(s.view)) : "";
}

}  // namespace

bool Manifest::LibrarySelection::filtered() const {
  return !tags.empty() || pick == "picks" || pick == "rejects" || pick == "unflagged" || minStars > 0;
}

namespace {

// The smallest text above every text that starts with `prefix` (in byte
// order); empty when there is none.
std::string pastPrefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// A row reader that keeps (text, count) rows in `out`.
std::function<void(const Manifest::Row&)> keepCounts(std::vector<Manifest::LibraryDayCount>& out) {
  return [&out](const Manifest::Row& row) {
    if (row.size() < 2 || !row[0]) return;
    out.push_back({*row[0], ManifestConnection::integerOf(row[1]).value_or(0)});
  };
}

}  // namespace

std::vector<Manifest::LibraryDayCount> Manifest::libraryDays(const std::string& view,
                                                             const std::optional<std::string>& year) const {
  std::string range;
  Params params;
  if (year) {
    // The days of a year lie between the year's text and the first text
    // past every one that starts with it (a range of the index); among them
    // a shorter year's text takes only its own day.
    range = " AND day >= ?";
    params.push_back(*year);
    if (const std::string past = pastPrefix(*year); !past.empty()) {
      range += " AND day < ?";
      params.push_back(past);
    }
    range += " AND substr(day, 1, 4) = ?";
    params.push_back(*year);
  }
  std::vector<LibraryDayCount> out;
  forEachRow("SELECT day, sum(n) FROM library_day_counts WHERE views & " +
                 std::to_string(viewBit(view)) + " <> 0" + range +
                 "\n GROUP BY day HAVING sum(n) > 0 ORDER BY day DESC",
             params, keepCounts(out));
  return out;
}

std::vector<Manifest::LibraryDayCount> Manifest::libraryYears(const std::string& view) const {
  std::vector<LibraryDayCount> out;
  forEachRow("SELECT year, sum(n) FROM library_year_counts WHERE views & " +
                 std::to_string(viewBit(view)) +
                 " <> 0\n GROUP BY year HAVING sum(n) > 0 ORDER BY year DESC",
             {}, keepCounts(out));
  return out;
}

namespace {

// The total of a selection of one tag from the kept tag counts: the classes
// of the tag's listed photos that pass the view and the other filters.
std::string keptTagCount(const Manifest::LibrarySelection& s) {
  std::string sql = "SELECT COALESCE(sum(n), 0) FROM library_tag_counts\n WHERE tag = ? AND listed = 1"
                    " AND views & " + std::to_string(viewBit(s.view)) + " <> 0";
  if (s.pick == "picks") sql += " AND pick = 1";
  if (s.pick == "rejects") sql += " AND pick = -1";
  if (s.pick == "unflagged") sql += " AND pick = 0";
  if (s.minStars > 0) sql += " AND stars >= " + std::to_string(std::min<int64_t>(s.minStars, 5));
  return sql;
}

}  // namespace

int64_t Manifest::libraryCount(const LibrarySelection& selection) const {
  if (selection.tags.size() == 1) return scalarInt(keptTagCount(selection), {selection.tags.front()});
  Params params;
  const std::string sql =
      "SELECT count(*)" + sourceOf(selection, "") + whereOf(selection, true, params) + viewRows(selection);
  return scalarInt(sql, params);
}

namespace {

// The statement of Manifest::libraryRows.
std::string rowsQuery(const Manifest::LibrarySelection& selection,
                      const std::optional<std::string>& fromDay, int64_t skip, int64_t limit,
                      Manifest::Params& params) {
  // A marked view's kept order gives the day and the name; the row id, the
  // last of the order, is sorted among the photos of one day and name only.
  const bool marked = markedView(selection.view);
  const std::string day = marked ? "o.day" : dayExpression();
  const std::string name = marked ? "o.name" : "f.src_name";
  std::string sql =
      "SELECT f.quick_key, f.src_name, f.size, f.imported_at,\n       f.dest_path, m.deleted_at, " + dayExpression() + "\n" +
      sourceOf(selection, " INDEXED BY files_library_order") + whereOf(selection, false, params) + viewRows(selection);
  if (fromDay) {
    sql += " AND " + day + " <= ?";
    params.push_back(*fromDay);
  }
  // The numbers are the caller's integers, written as such.
  sql += "\n ORDER BY " + day + " DESC, " + name + ", f.rowid LIMIT " +
         std::to_string(std::max<int64_t>(limit, 0)) + " OFFSET " +
         std::to_string(std::max<int64_t>(skip, 0));
  return sql;
}

}  // namespace

std::vector<Manifest::Row> Manifest::libraryRows(const LibrarySelection& selection,
                                                 const std::optional<std::string>& fromDay,
                                                 int64_t skip, int64_t limit) const {
  Params params;
  const std::string sql = rowsQuery(selection, fromDay, skip, limit, params);
  return queryRows(sql, params);
}

std::vector<std::string> Manifest::libraryRowsPlan(const LibrarySelection& selection,
                                                   bool fromDay) const {
  Params params;
  const std::string sql =
      rowsQuery(selection, fromDay ? std::optional<std::string>("9999") : std::nullopt, 0, 1, params);
  std::vector<std::string> out;
  forEachRow("EXPLAIN QUERY PLAN " + sql, params, [&out](const Row& row) {
    if (row.size() >= 4 && row[3]) out.push_back(*row[3]);
  });
  return out;
}

std::vector<std::string> Manifest::verifiedCopyIds(const std::string& quickKey) const {
  std::vector<std::string> out;
  forEachRow("SELECT dest_id FROM copies WHERE quick_key=?\n AND verified_at IS NOT NULL ORDER BY dest_id",
             {quickKey}, [&out](const Row& row) {
               if (!row.empty() && row[0]) out.push_back(*row[0]);
             });
  return out;
}

}  // namespace qf
