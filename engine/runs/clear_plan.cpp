/*
 * Turns a plan into one JSON object in the state directory and back. Writing derives the count
 * from the file list, and reading refuses a document whose count differs from the entries it
 * parsed. Reading works from the outside in (file, object, entries, then the fields around them)
 * and stops at the first damage. The two directions share key names only as literals, so a renamed
 * key must change in both.
 */
#include "engine/runs/clear_plan.h"

#include <unistd.h>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"

namespace qf::ClearPlan {

std::string path(const std::string& stateDir) { return fileio::join(stateDir, fileName); }

Status<> write(const std::string& stateDir, const Plan& plan) {
  json::Value files = json::Value::array();
  for (const auto& e : plan.files) {
    json::Value entry = {{"folder", e.folder}, {"name", e.name}, {"key", e.key}};
    // An absent size or time leaves its key out rather than writing null, and the reader turns the
    // missing key back into an empty optional.
    if (e.size) entry["size"] = *e.size;
    if (e.mtimeMicros) entry["mtime_us"] = *e.mtimeMicros;
    files.push_back(std::move(entry));
  }
  json::Value doc = {{"model", plan.model},
                     {"count", static_cast<int64_t>(plan.files.size())},
                     {"kept", plan.kept},
                     {"files", files}};
  if (plan.sourcePath) doc["source_path"] = *plan.sourcePath;
  if (!plan.held.empty()) {
    json::Value held = json::Value::array();
    for (const Held& h : plan.held) held.push_back({{"name", h.name}, {"why", h.why}});
    doc["kept_files"] = std::move(held);
  }
  return fileio::replaceFile(path(stateDir), json::compact(doc), false, 0600);
}

namespace {

// The text member `key` of `object`; nothing when it is missing or not text.
const json::Value* textAt(const json::Value& object, const char* key) {
  // The returned pointer points into `object`, so it is valid only while that value lives; callers
  // copy the text out with get.
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Entry `n` (from 1) of "files", or why it is not a planned file.
Result<Entry, JsonFile::Damage> entryAt(const json::Value& item, size_t n) {
  const std::string which = "entry " + std::to_string(n) + " of \"files\"";
  if (!item.is_object()) return JsonFile::Damage{which + " is not an object"};
  Entry entry;
  // The pairs tie each key to the member it fills, and their order decides which lack is named: an
  // entry without name and key is reported for its name.
  for (auto [key, into] : {std::pair{"folder", &entry.folder}, std::pair{"name", &entry.name},
                           std::pair{"key", &entry.key}}) {
    const json::Value* text = textAt(item, key);
    if (!text) return JsonFile::Damage{which + " has no text \"" + key + "\""};
    *into = text->get<std::string>();
  }
  // A plan of an older version has no size and time; facts of another type
  // read as absent, and the delete still checks the file against the
  // manifest.
  for (auto [key, into] : {std::pair{"size", &entry.size}, std::pair{"mtime_us", &entry.mtimeMicros}}) {
    auto it = item.find(key);
    // A size of "12" or a time of 1.5 is no integer, so the member keeps its nullopt and the entry
    // is still accepted.
    if (it != item.end() && it->is_number_integer()) *into = it->get<int64_t>();
  }
  return entry;
}

}  // namespace

Result<std::optional<Plan>, JsonFile::Damage> read(const std::string& stateDir) {
  auto read = JsonFile::read(path(stateDir));
  if (!read.ok()) return read.error();
  // No plan file is a success with an empty optional, which callers must tell apart from damage.
  if (!read.value()) return std::optional<Plan>();
  const json::Value& doc = *read.value();
  if (!doc.is_object()) return JsonFile::Damage{"not a JSON object"};
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return JsonFile::Damage{"no \"files\" list"};
  Plan plan;
  for (const auto& item : *files) {
    // Numbers start at 1 and follow the accepted entries: with one entry already in the plan, a
    // bad next one is called entry 2.
    auto entry = entryAt(item, plan.files.size() + 1);
    if (!entry.ok()) return entry.error();
    plan.files.push_back(std::move(entry).value());
  }
  const json::Value* model = textAt(doc, "model");
  if (!model) return JsonFile::Damage{"no text \"model\""};
  plan.model = model->get<std::string>();
  // The count is what the user was shown and confirmed.
  auto count = doc.find("count");
  if (count == doc.end() || !count->is_number_integer() ||
      count->get<int64_t>() != static_cast<int64_t>(plan.files.size())) {
    return JsonFile::Damage{"its \"count\" is not the number of its files"};
  }
  if (auto p = doc.find("source_path"); p != doc.end()) {
    // A null is damage too; only a missing key means the plan names no path.
    if (!p->is_string()) return JsonFile::Damage{"its \"source_path\" is not text"};
    plan.sourcePath = p->get<std::string>();
  }
  if (auto held = doc.find("kept_files"); held != doc.end()) {
    if (!held->is_array()) return JsonFile::Damage{"its \"kept_files\" is not a list"};
    for (const auto& item : *held) {
      const json::Value* name = item.is_object() ? textAt(item, "name") : nullptr;
      const json::Value* why = item.is_object() ? textAt(item, "why") : nullptr;
      if (!name || !why) {
        return JsonFile::Damage{"entry " + std::to_string(plan.held.size() + 1) +
                                " of \"kept_files\" is not an object with the texts \"name\" and \"why\""};
      }
      plan.held.push_back({name->get<std::string>(), why->get<std::string>()});
    }
  }
  return std::optional<Plan>(std::move(plan));
}

void remove(const std::string& stateDir) { ::unlink(path(stateDir).c_str()); }

}  // namespace qf::ClearPlan
