/*
 * Reads one settings object into a RemoteSpec value, then answers from that value which files the
 * remote takes and under which object key each one goes. Parsing gives up on an entry over its
 * three required texts alone; an optional value of the wrong type falls back to a default. The
 * prefix is stored raw, so key() has to trim it each time.
 */
#include "engine/core/remote_spec.h"

#include <cctype>

#include "engine/core/extension_list.h"
#include "engine/core/file_io.h"
#include "engine/core/trim.h"
#include "engine/core/utf8.h"

namespace qf {
namespace {

std::optional<std::string> nonEmptyText(const json::Value& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

// isxdigit is undefined for negative values other than EOF, which a signed char holding a
// non-ASCII byte would give, hence the cast.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A URL reference in the generic syntax: only the characters a URL may carry
// (unreserved, reserved and "%" with two hex digits).
bool isWellFormedUrl(std::string_view s) {
  static constexpr std::string_view allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
      "-._~:/?#[]@!$&'()*+,;=";
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // The size test comes first so that neither digit is read past the end: in "a%4" the "%" is
      // at 1, 1 + 2 equals the size 3, and the text is refused.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (allowed.find(s[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<RemoteSpec> RemoteSpec::parse(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  RemoteSpec spec;
  auto id = nonEmptyText(entry, "id");
  if (!id) return std::nullopt;
  auto bucket = nonEmptyText(entry, "bucket");
  if (!bucket) return std::nullopt;
  auto region = nonEmptyText(entry, "region");
  if (!region) return std::nullopt;
  spec.id = *id;
  spec.bucket = *bucket;
  spec.region = *region;

  auto kind = entry.find("kind");
  if (kind != entry.end() && kind->is_string()) spec.kind = kind->get<std::string>();
  auto prefix = entry.find("prefix");
  if (prefix != entry.end() && prefix->is_string()) spec.prefix = prefix->get<std::string>();
  auto endpoint = entry.find("endpoint");
  if (endpoint != entry.end() && endpoint->is_string() &&
      isWellFormedUrl(endpoint->get_ref<const std::string&>())) {
    spec.endpoint = endpoint->get<std::string>();
  }
  auto pathStyle = entry.find("path_style");
  spec.pathStyle = pathStyle != entry.end() && pathStyle->is_boolean() && pathStyle->get<bool>();
  auto exts = entry.find("extensions");
  // An empty list and a missing key differ here: the first gives an empty set, with which
  // accepts() takes no file, the second leaves no set, with which it takes every file.
  if (exts != entry.end()) spec.extensions = ExtensionList::parse(*exts);
  auto required = entry.find("required");
  // Only a JSON false turns this off, whereas path_style above is turned on only by a JSON true.
  spec.required = required == entry.end() || !required->is_boolean() || required->get<bool>();
  return spec;
}

bool RemoteSpec::accepts(std::string_view path) const {
  if (!extensions) return true;
  return extensions->count(fileio::lowerExtension(fileio::lastComponent(std::string(path)))) > 0;
}

std::string RemoteSpec::key(std::string_view relativePath) const {
  std::string_view p = trimmed(prefix, "/");
  // A key must be UTF-8; file names need not be.
  const std::string rel = utf8::textOf(trimmed(relativePath, "/"));
  if (p.empty()) return rel;
  std::string out(p);
  out += '/';
  // An empty path still leaves the separator, so prefix "p" gives "p/".
  out += rel;
  return out;
}

}  // namespace qf
