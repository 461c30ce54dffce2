// ManifestHealth: whether a manifest can be worked with, and the sentences
// that tell the user why not, naming the file and SQLite's or the system's
// reason. Every command and run that opens the manifest of a state directory
// (or one named by "--db") words its failure through these, so the same
// fault reads the same everywhere.
//
// A manifest that opens may still hold damaged pages: its queries then skip
// rows without an error (manifest.h), so a verdict or a delete decided on it
// could be wrong. Whatever gives a verdict, a count the user acts on or
// deletes runs check() first and stops when it gives a line.
//
// Stateless; thread-safe. check() follows the Manifest's rule (one thread at
// a time per Manifest).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/core/manifest.h"

namespace qf::ManifestHealth {

// How long the check waits for another process's write to end.
inline constexpr std::chrono::seconds checkWait{10};

// Why opening the database file at `path` failed with `error`: SQLite's
// message when a statement failed ("file is not a database", "database disk
// image is malformed", "database is locked"), else what the system says of
// the file itself ("No such file or directory", "Permission denied").
std::string whyNotOpened(const std::string& path, const ManifestError& error);

// "cannot open manifest PATH: REASON" (whyNotOpened).
std::string cannotOpenLine(const std::string& path, const ManifestError& error);

// SQLite's quick check of the open manifest (Manifest::quickCheck, waiting
// up to checkWait). Nothing when the file is sound; else the sentence that
// stops the caller:
//   damaged    "the manifest PATH is damaged (PROBLEM) — nothing was judged
//              or deleted; restore the records from a backup (records
//              restore --from DRIVE)"
//   not run    "the manifest PATH could not be checked (REASON) — nothing
//              was judged or deleted; try again once no other import or
//              sync is running"
// PROBLEM is the check's first complaint on one line (line breaks become
// blanks, SQLite's "*** in database main ***" heading left out).
std::optional<std::string> check(const Manifest& manifest);

}  // namespace qf::ManifestHealth
