// RemoteSpec: one S3-compatible remote as the settings describe it, and the
// object keys formed for it.
//
// A settings entry (one object of the "remotes" array of "config.json"):
//   "id", "bucket", "region"  strings, required and not empty
//   "kind"        string, default "s3"
//   "prefix"      string, default ""; kept as written, trimmed only in keys
//   "endpoint"    string; a non-empty, well-formed URL, else no endpoint
//   "path_style"  boolean, default false (any other type: false)
//   "extensions"  array of strings, normalised (see extension_list.h);
//                 missing or not an array of strings: no set (every file)
//   "required"    boolean, default true (any other type: true)
// Other keys are ignored.
//
// A plain value; every operation is pure and thread-safe.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/core/json_text.h"

namespace qf {

struct RemoteSpec {
  std::string id;  // destination id, credentials key, meta-key suffix
  std::string kind = "s3";
  std::string bucket;
  std::string region;
  std::string prefix;
  std::optional<std::string> endpoint;  // absolute URL text; none: AWS for region
  bool pathStyle = false;
  // Lower-case extensions without a dot. Absent: every file; empty: none.
  std::optional<std::set<std::string>> extensions;
  bool required = true;

  // The remote of one settings entry, or nothing when "id", "bucket" or
  // "region" (checked in that order) is missing, not a string or empty, or
  // when `entry` is not an object.
  static std::optional<RemoteSpec> parse(const json::Value& entry);

  // True when `extensions` is absent or holds the lower-cased extension of the
  // path's last component: the text after its last "." (empty without one).
  bool accepts(std::string_view path) const;

  // The object key of a path relative to the bucket's root: the prefix and
  // the path, each with every "/" trimmed from both ends, joined by "/"; the
  // trimmed path alone when the trimmed prefix is empty. Inner slashes stay.
  // The path is taken as its utf8::textOf: a key is UTF-8 text.
  std::string key(std::string_view relativePath) const;
};

}  // namespace qf
