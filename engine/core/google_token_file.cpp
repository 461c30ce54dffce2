/*
 * Reads the token file and tests it in stages, from readable to holding a refresh token, where the
 * first failing stage gives the reason; load runs the same stages but drops the reason.
 */
#include "engine/core/google_token_file.h"

#include <cerrno>
#include <cstring>

#include "engine/core/file_io.h"

namespace qf::GoogleToken {

std::string path(const std::string& stateDir) { return fileio::join(stateDir, fileName); }

Result<json::Value, Unusable> read(const std::string& stateDir) {
  const std::string file = path(stateDir);
  auto text = fileio::readFile(file);
  if (!text) {
    // Copied at once, because building the message strings may change errno.
    const int error = errno;
    if (error == ENOENT) return Unusable{true, file + " does not exist"};
    return Unusable{false, file + " cannot be read: " + std::strerror(error)};
  }
  // Tested before parsing, so that a blank file is called empty and not damaged.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return Unusable{false, file + " is empty"};
  json::Value v = json::parse(*text);
  if (!v.is_object()) return Unusable{false, file + " is damaged (not a JSON object)"};
  if (!v.contains("refresh_token")) return Unusable{false, file + " holds no refresh token"};
  return v;
}

std::optional<json::Value> load(const std::string& stateDir) {
  auto token = read(stateDir);
  if (!token.ok()) return std::nullopt;
  return std::move(token).value();
}

}  // namespace qf::GoogleToken
