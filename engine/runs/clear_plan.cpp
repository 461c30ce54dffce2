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
    if (e.size) entry["size"] = *e.size;
    if (e.mtimeMicros) entry["mtime_us"] = *e.mtimeMicros;
    files.push_back(std::move(entry));
  }
  json::Value doc = {{"model", plan.model},
                     {"count", static_cast<int64_t>(plan.files.size())},
                     {"kept", plan.kept},
                     {"files", files}};
  if (plan.sourcePath) doc["source_path"] = *plan.sourcePath;
  return fileio::replaceFile(path(stateDir), json::compact(doc));
}

std::optional<Plan> read(const std::string& stateDir) {
  auto text = fileio::readFile(path(stateDir));
  if (!text) return std::nullopt;
  const json::Value doc = json::parse(*text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array() || files->empty()) return std::nullopt;
  Plan plan;
  for (const auto& item : *files) {
    if (!item.is_object()) return std::nullopt;
    auto text = [&item](const char* key) -> const json::Value* {
      auto it = item.find(key);
      return it != item.end() && it->is_string() ? &*it : nullptr;
    };
    auto number = [&item](const char* key) -> std::optional<int64_t> {
      auto it = item.find(key);
      if (it == item.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<int64_t>();
    };
    const auto *folder = text("folder"), *name = text("name"), *key = text("key");
    if (!folder || !name || !key) continue;
    plan.files.push_back({folder->get<std::string>(), name->get<std::string>(), key->get<std::string>(),
                          number("size"), number("mtime_us")});
  }
  if (auto m = doc.find("model"); m != doc.end() && m->is_string()) plan.model = m->get<std::string>();
  if (auto p = doc.find("source_path"); p != doc.end() && p->is_string()) {
    plan.sourcePath = p->get<std::string>();
  }
  return plan;
}

void remove(const std::string& stateDir) { ::unlink(path(stateDir).c_str()); }

}  // namespace qf::ClearPlan
