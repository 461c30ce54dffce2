/*
 * Stores, removes and reads back one small JSON record in the state directory. The three functions
 * share nothing but the file's path, so a record kept by one process can be read by another.
 */
#include "engine/core/run_lock_failure.h"

#include <unistd.h>

#include "engine/core/file_io.h"
#include "engine/core/json_file.h"

namespace qf::RunLockFailure {
namespace {

std::string recordPath(const std::string& stateDir) { return fileio::join(stateDir, fileName); }

}  // namespace

void keep(const std::string& stateDir, const std::string& reason, Date at, bool waitedOut) {
  json::Value record = {{"at", localtime::isoTimestamp(at)}, {"reason", reason}};
  // Written only when true; read() takes a missing member as false.
  if (waitedOut) record["waited_out"] = true;
  (void)fileio::replaceFile(recordPath(stateDir), json::compact(record) + "\n", false, 0600);
}

void clear(const std::string& stateDir) { ::unlink(recordPath(stateDir).c_str()); }

std::optional<Kept> read(const std::string& stateDir) {
  const auto file = JsonFile::read(recordPath(stateDir));
  // Tells apart a failed read, a read that gave no value and a value that is not an object, in the
  // order that makes each access valid.
  if (!file || !file.value() || !file.value()->is_object()) return std::nullopt;
  const json::Value& record = *file.value();
  const auto reason = record.find("reason");
  if (reason == record.end() || !reason->is_string()) return std::nullopt;
  const auto at = record.find("at");
  const auto waited = record.find("waited_out");
  // A missing or non-text "at" becomes an empty string and does not discard the reason.
  return Kept{at != record.end() && at->is_string() ? at->get<std::string>() : std::string(),
              reason->get<std::string>(), waited != record.end() && *waited == true};
}

}  // namespace qf::RunLockFailure
