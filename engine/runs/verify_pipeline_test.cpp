#include "engine/runs/verify_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/hashing_writer.h"
#include "tests/support/temp_dir.h"

namespace qf::Maintenance {
namespace {

using qf::testing::TempDir;

// Bytes of `size` that differ from file to file and along each file.
std::string contentOf(int file, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(file) * 7) >> 3);
  }
  return bytes;
}

// Many files at once on each of two lanes, each file either what was proven
// or changed in one way, and the verdicts taken in an order of their own:
// each verdict belongs to its own file, whichever thread hashed it.
TEST(VerifyPipeline, EachVerdictIsItsOwnFilesWhicheverThreadHashedIt) {
  enum class Kind { proven, otherBytes, longer, shorter, gone, folder, pipe };
  const Kind kinds[] = {Kind::proven, Kind::otherBytes, Kind::proven, Kind::longer, Kind::shorter,
                        Kind::proven, Kind::gone,       Kind::folder, Kind::pipe,   Kind::proven};
  TempDir dir;
  struct Handed {
    int64_t ticket;
    bool good;
    std::string path;
  };
  std::vector<Handed> handed;
  VerifyPipeline pipeline;
  for (int i = 0; i < 120; ++i) {
    const Kind kind = kinds[i % std::size(kinds)];
    // Sizes from empty to a few pieces, so that threads finish out of order.
    const size_t size = kind == Kind::proven && i % 3 == 0 ? 0 : static_cast<size_t>(i % 7) * 700'000 + 13;
    const std::string proven = contentOf(i, size);
    const std::string path = dir / ("f" + std::to_string(i));
    switch (kind) {
      case Kind::proven: dir.write("f" + std::to_string(i), proven); break;
      case Kind::otherBytes: {
        std::string other = proven;
        other[other.size() / 2] ^= 1;
        dir.write("f" + std::to_string(i), other);
        break;
      }
      case Kind::longer: dir.write("f" + std::to_string(i), proven + "!"); break;
      case Kind::shorter: dir.write("f" + std::to_string(i), proven.substr(0, proven.size() / 2)); break;
      case Kind::gone: break;
      case Kind::folder: std::filesystem::create_directory(path); break;
      case Kind::pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    }
    const bool good = kind == Kind::proven;
    const dev_t lane = static_cast<dev_t>(i % 2);
    handed.push_back({pipeline.add(lane, path, sha256Hex(proven), static_cast<int64_t>(size)), good, path});
  }
  for (size_t k = 0; k < handed.size(); ++k) {
    const Handed& h = handed[(k * 37) % handed.size()];  // 37 and 120 share no factor: each once
    EXPECT_EQ(pipeline.take(h.ticket).sound, h.good) << h.path;
  }
}

TEST(VerifyPipeline, GoesAwayWithWorkQueuedAndVerdictsNotTaken) {
  TempDir dir;
  const std::string bytes = contentOf(1, 3'000'000);
  const std::string path = dir.write("big", bytes);
  {
    VerifyPipeline pipeline;
    for (int i = 0; i < 50; ++i) pipeline.add(static_cast<dev_t>(i % 3), path, sha256Hex(bytes), 3'000'000);
    EXPECT_TRUE(pipeline.take(0).sound);
  }  // stops after the files being hashed; nothing waits for the rest
}

}  // namespace
}  // namespace qf::Maintenance
