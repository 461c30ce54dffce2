// MirrorSpec: one backup drive as the settings describe it.
//
// A plain value, built by the settings loader from one entry of "mirrors"
// (the identity is filled in by World::take).
// Safe to copy and to read from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qf {

struct MirrorSpec {
  std::string id;    // the drive's destination id in the manifest's "copies"
  std::string root;  // the drive's folder, tilde-expanded
  // Lower-case extensions without a dot that the drive takes. Absent: every
  // file; an empty set: no file.
  std::optional<std::set<std::string>> extensions;
  bool required = true;  // copies there count toward "safe to format"
  // The drive's own id (DriveIdentity) when the settings' drive was found
  // connected with it; empty otherwise. Every write to the drive first checks
  // that its folder still holds this id, so a drive pulled meanwhile, whose
  // mount point stays behind, is never written through its bare folder.
  std::string identity = {};

  // Whether the drive takes a file of this name: always without an extension
  // set; otherwise when the set holds the name's extension, lower-cased (ASCII
  // letters). The extension is the text after the last "." of the name's last
  // path component, the empty text when there is none ("a.JPG" -> "jpg",
  // "dir.d/README" -> "", "a." -> ""). Pass the file's name, not an extension.
  bool accepts(std::string_view name) const;
};

}  // namespace qf
