// Pending cameras: "pending_cameras.json" in the state directory, the camera
// models an automatic run saw but did not import because they are not
// trusted. One object per model: "model" (text) and "seen_at" (engine time
// stamp). The file does not exist when the list is empty.
//
// None of these operations fails; read problems give an empty list and write
// problems lose the change silently. A damaged file is moved aside rather
// than replaced or deleted (trust_files.h). Thread-compatible.
#pragma once

#include <string>
#include <vector>

#include "engine/core/json_text.h"

namespace qf::Trust {

// The file's objects, unchanged, in file order.
json::Value pendingCameras(const std::string& stateDir);

// Replaces the list: one {"model", "seen_at"} per model, in the given order,
// all with the same time. An empty list deletes the file.
void savePendingCameras(const std::string& stateDir, const std::vector<std::string>& models);

// Drops the models trusted in "cameras.json" from the pending list and saves
// the rest (so they get the current time as "seen_at"; none left deletes the
// file).
void clearTrustedFromPending(const std::string& stateDir);

}  // namespace qf::Trust
