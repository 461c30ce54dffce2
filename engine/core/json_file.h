// JsonFile: reading the engine's own small JSON files in the state directory
// (the trust lists, the S3 credentials, the records ledger, the prepared
// clear). A file that is not there is no error; a file that is there but
// cannot be taken whole is damaged, and the reason is kept in words, so that
// the one line that reports it names the file and the reason:
//   "/home/u/.quietframe/cards.json is damaged (not valid JSON)"
//
// Nothing here writes, moves or removes a file. Stateless; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "engine/core/json_text.h"
#include "engine/core/result.h"

namespace qf::JsonFile {

// Why a file's content cannot be taken: "cannot be read: <the system's
// reason>", "empty", "not valid JSON", or the shape its reader expected
// ("not a JSON array of objects").
struct Damage {
  std::string reason;
  bool operator==(const Damage&) const = default;
};

// The JSON document in the file at `path`; nothing when no file is there.
// Fails with the Damage of a file that cannot be read, is empty (blanks
// only) or does not hold one JSON document.
Result<std::optional<json::Value>, Damage> read(const std::string& path);

// "PATH is damaged (REASON)".
std::string damagedLine(const std::string& path, const Damage& damage);

}  // namespace qf::JsonFile
