/*
 * Keeps the trusted cameras of "cameras.json" as a list of JSON objects and edits it in place, so
 * keys unknown to this code survive a change. Each query reads the list anew; the setters change
 * the first entry with the given model and save the whole list, while untrusting filters out every
 * match. Trusting alone goes on to the pending list, and only once its own save has succeeded.
 */
#include "engine/devices/trusted_cameras.h"

#include <algorithm>

#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/source_route.h"
#include "engine/devices/pending_cameras.h"
#include "engine/devices/trust_files.h"

namespace qf::Trust {
namespace {

std::optional<std::string> modelOf(const json::Value& entry) { return textMember(entry, "model"); }

}  // namespace

std::vector<std::string> cameraModels(const std::string& stateDir) {
  std::vector<std::string> out;
  for (const auto& entry : readList(stateDir, camerasFile)) {
    if (auto model = modelOf(entry)) out.push_back(*model);
  }
  return out;
}

std::vector<CameraEntry> cameraEntries(const std::string& stateDir) {
  std::vector<CameraEntry> out;
  for (const auto& entry : readList(stateDir, camerasFile)) {
    if (auto model = modelOf(entry)) out.push_back(CameraEntry{*model, sourceAlbum(entry)});
  }
  return out;
}

std::optional<bool> cameraDeleteAfter(const std::string& stateDir, const std::string& model) {
  for (const auto& entry : readList(stateDir, camerasFile)) {
    // An entry without a text "model" gives an absent optional, which is unequal to any string,
    // even an empty one.
    if (modelOf(entry) != model) continue;
    auto it = entry.find("delete_after_import");
    // The first entry decides: a missing or non-boolean value ends the search, even if a later
    // duplicate holds a boolean.
    if (it == entry.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  }
  return std::nullopt;
}

Result<std::vector<std::string>> trustCameras(const std::string& stateDir,
                                      const std::vector<std::string>& models) {
  json::Value list = readList(stateDir, camerasFile);
  std::vector<std::string> known;
  for (const auto& entry : list) {
    if (auto model = modelOf(entry)) known.push_back(*model);
  }
  const std::string added = localtime::isoTimestamp(now());
  std::vector<std::string> newly;
  for (const std::string& model : models) {
    if (std::find(known.begin(), known.end(), model) != known.end()) continue;
    list.push_back({{"model", model}, {"added", added}});
    // Extending `known` inside the loop makes a model listed twice in `models` count once.
    known.push_back(model);
    newly.push_back(model);
  }
  // Saving comes first, so a failed write leaves the pending list as it was.
  if (auto saved = saveList(stateDir, camerasFile, list); !saved) return saved.error();
  clearTrustedFromPending(stateDir);
  return newly;
}

bool setCameraAlbum(const std::string& stateDir, const std::string& model,
                    const std::optional<std::string>& album) {
  json::Value list = readList(stateDir, camerasFile);
  for (auto& entry : list) {
    if (modelOf(entry) != model) continue;
    setRouteAlbum(entry, album);
    saveList(stateDir, camerasFile, list);
    return true;
  }
  return false;
}

bool setCameraDeleteAfter(const std::string& stateDir, const std::string& model,
                          std::optional<bool> value) {
  json::Value list = readList(stateDir, camerasFile);
  for (auto& entry : list) {
    if (modelOf(entry) != model) continue;
    if (value) {
      entry["delete_after_import"] = *value;
    } else {
      // Removing the key, rather than storing false, makes cameraDeleteAfter return nothing again.
      entry.erase("delete_after_import");
    }
    saveList(stateDir, camerasFile, list);
    return true;
  }
  return false;
}

Result<bool> untrustCamera(const std::string& stateDir, const std::string& model) {
  auto removed = removeEntries(stateDir, camerasFile,
                               [&model](const json::Value& entry) { return modelOf(entry) == model; });
  if (!removed) return removed.error();
  return removed.value() > 0;
}

}  // namespace qf::Trust
