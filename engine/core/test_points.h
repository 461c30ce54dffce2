// TestPoints: marked places in long operations where an end-to-end test may
// hold the engine, to act at a known moment (send it a signal, look at the
// files it is writing) instead of guessing one with a timer.
//
// Reaching a point does nothing unless the environment variable
// QUIETFRAME_TEST_HOLD names it. Then the thread writes "held at NAME" and a
// line feed to standard error and waits there, a minute at the most, and
// then goes on; a signal that ends the process ends the wait too. When the
// environment variable QUIETFRAME_TEST_RELEASE names a file, the wait also
// ends as soon as that file exists, and the point is passed without a hold
// while it does: the test lets the engine go on once it has acted.
//
// Thread safety: any thread; only the thread that reaches the point waits.
#pragma once

#include <string_view>

namespace qf::TestPoints {

// A records snapshot is being made: its private folder holds the copy.
inline constexpr std::string_view recordsSnapshot = "records-snapshot";
// The manifest's whole-file check is about to read every page.
inline constexpr std::string_view manifestCheck = "manifest-check";
// Records of an earlier version are about to be upgraded, the run's progress
// record saying so.
inline constexpr std::string_view recordsUpgrade = "records-upgrade";

// A card import has copied at least one new file and goes on with the next
// (reached at each file from then on).
inline constexpr std::string_view cardImportCopied = "card-import-copied";
// A card run with delete on is about to read again, from the card, the
// files its delete may take, before its verdict (reached once per card).
inline constexpr std::string_view cardReadAgain = "card-read-again";
// A card run has told its verdicts and is about to delete from a card
// (reached once per card it may clear).
inline constexpr std::string_view cardDelete = "card-delete";
// A card run's delete has taken its first file from a card (reached once
// per card).
inline constexpr std::string_view cardDeletedOne = "card-deleted-one";

// A clear, or a camera run with delete, has judged the files it will delete
// from a camera or a card cleared as one and is about to delete them
// (reached once per source with files to delete).
inline constexpr std::string_view sourceDelete = "source-delete";

// A sync has copied at least one file to a backup drive, and its progress
// record says how many (reached after each file from then on).
inline constexpr std::string_view syncCopied = "sync-copied";

void reached(std::string_view point);

}  // namespace qf::TestPoints
