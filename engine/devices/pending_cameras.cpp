/*
 * Keeps the list of waiting camera models on top of the shared list functions, which do the
 * parsing, replacing and moving aside. A save builds a whole new list, and clearing filters the
 * old one in memory, then saves through the same function.
 */
#include "engine/devices/pending_cameras.h"

#include <algorithm>

#include "engine/core/local_time.h"
#include "engine/core/source_route.h"
#include "engine/devices/trust_files.h"
#include "engine/devices/trusted_cameras.h"

namespace qf::Trust {

json::Value pendingCameras(const std::string& stateDir) {
  return readList(stateDir, pendingCamerasFile);
}

void savePendingCameras(const std::string& stateDir, const std::vector<std::string>& models) {
  if (models.empty()) {
    removeList(stateDir, pendingCamerasFile);
    return;
  }
  // Taken once before the loop, so that the entries of one save share it.
  const std::string seenAt = localtime::isoTimestamp(now());
  json::Value list = json::Value::array();
  for (const std::string& model : models) list.push_back({{"model", model}, {"seen_at", seenAt}});
  saveList(stateDir, pendingCamerasFile, list);
}

void clearTrustedFromPending(const std::string& stateDir) {
  std::vector<std::string> trusted = cameraModels(stateDir);
  std::vector<std::string> rest;
  for (const auto& entry : pendingCameras(stateDir)) {
    auto model = textMember(entry, "model");
    // An entry that gives no model is dropped as well, since the new list is built from model
    // names alone.
    if (!model) continue;
    if (std::find(trusted.begin(), trusted.end(), *model) == trusted.end()) rest.push_back(*model);
  }
  savePendingCameras(stateDir, rest);
}

}  // namespace qf::Trust
