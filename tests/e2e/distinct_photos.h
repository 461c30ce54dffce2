// Photos for the card tests whose bytes tell them apart anywhere: a photo's
// text counts its own length as it grows, so no run of a dozen of its bytes
// stands twice on a card (a wrong bit, or a pattern looked for in a
// volume's image, is found at one place only).
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/exif_fixture.h"

namespace qf::e2e {

struct Photo {
  std::string name;
  int64_t size;
};

// The bytes of photo `p`: a JPEG taken 2024-05-01 10:00:00, `p.size` long.
inline std::string bytesOf(const Photo& p) {
  std::string body = p.name;
  while (static_cast<int64_t>(body.size()) < p.size) body += " " + std::to_string(body.size()) + p.name;
  return testing::fakeJpeg("2024:05:01 10:00:00", body).substr(0, static_cast<size_t>(p.size));
}

}  // namespace qf::e2e
