// MountedCards: the memory cards mounted now, which the picture of the world
// (World::take) keeps backup drives clear of: no drive's folder may be, lie
// inside or hold one, or its copies would be imported again or formatted
// away with the card.
//
// Declared here, below the devices layer that knows cards, and defined with
// the approved cards there (engine/devices/trusted_cards.cpp), as the live
// disk facts are defined with the system adapters. Reads the mount table as
// this command pictured it and the state directory's "cards.json";
// thread-safe as those reads are.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qf {

// The mounted volumes that hold a DCIM folder at their top or are approved
// as cards in the "cards.json" of `stateDir` (none without one), in the
// order the volumes are listed.
std::vector<std::string> mountedCards(const std::optional<std::string>& stateDir);

}  // namespace qf
