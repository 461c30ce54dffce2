/*
 * Writes an error as its kind and quoted payload: a"b under sql gives sql("a\"b").
 */
#include "engine/core/manifest_error.h"

namespace qf {

std::string ManifestError::describe() const {
  std::string out = kind == Kind::cannotOpen ? "cannotOpen" : "sql";
  out += "(\"";
  for (char c : payload) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

}  // namespace qf
