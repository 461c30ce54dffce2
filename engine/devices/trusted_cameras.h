// Trusted cameras: "cameras.json" in the state directory, keyed by the model
// name the camera source reports.
//
// One object per trusted camera:
//   "model"                text    the key of the entry
//   "added"                text    when it was trusted (engine time stamp)
//   "destination"          object  optional {"service": "gphotos", "album": text}
//   "album"                text    older form of the album (read; removed
//                                  whenever the album is set or cleared)
//   "delete_after_import"  bool    optional per-camera override of the
//                                  setting "delete_from_camera_after_import"
// Keys not named here are kept by every rewrite. The desktop application also
// rewrites this file (it sets "delete_after_import"); the last writer wins.
//
// None of these operations fails: read problems give empty lists or absent
// values; write problems lose the change silently. Each operation reads the
// file afresh and writes it at most once. Thread-compatible: calls share no
// state in the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace qf::Trust {

// The "model" texts of "cameras.json", in file order (entries without a text
// "model" are skipped).
std::vector<std::string> cameraModels(const std::string& stateDir);

// One per entry with a text "model": the model and its route album when the
// route's service is "gphotos".
struct CameraEntry {
  std::string model;
  std::optional<std::string> album;
};
std::vector<CameraEntry> cameraEntries(const std::string& stateDir);

// The "delete_after_import" of the first entry of this model when it is a
// bool; nothing otherwise (no entry, no key, another type).
std::optional<bool> cameraDeleteAfter(const std::string& stateDir, const std::string& model);

// Appends {"model", "added"} for each model, in order, that is not trusted yet
// and not already added by this call. Writes the file even when nothing was
// added, then drops the trusted models from the pending list
// (clearTrustedFromPending). Returns the models added, in order, or the
// failure to write the list (nothing else is done then).
Result<std::vector<std::string>> trustCameras(const std::string& stateDir,
                                      const std::vector<std::string>& models);

// Sets (album given) or clears the album of the first entry of this model,
// removing the legacy "album". False, and nothing written, when the model is
// not trusted.
bool setCameraAlbum(const std::string& stateDir, const std::string& model,
                    const std::optional<std::string>& album);

// Sets "delete_after_import" of the first entry of this model to `value`, or
// removes the key when `value` is absent. False, and nothing written, when the
// model is not trusted.
bool setCameraDeleteAfter(const std::string& stateDir, const std::string& model,
                          std::optional<bool> value);

// Removes every entry of this model; writes only when something was removed;
// true when something was removed; the failure to write the list otherwise.
Result<bool> untrustCamera(const std::string& stateDir, const std::string& model);

}  // namespace qf::Trust
