// Trusted devices: the memory cards and cameras the user approved once, so
// that an automatic run imports them without asking, and the cameras an
// automatic run saw but did not import. Three JSON files in the state
// directory, each owned by one header:
//   "cards.json"            trusted_cards.h (also finds the mounted cards)
//   "cameras.json"          trusted_cameras.h
//   "pending_cameras.json"  pending_cameras.h
// and the reading and writing rules they share in trust_files.h.
#pragma once

#include "engine/devices/pending_cameras.h"
#include "engine/devices/trust_files.h"
#include "engine/devices/trusted_cameras.h"
#include "engine/devices/trusted_cards.h"
