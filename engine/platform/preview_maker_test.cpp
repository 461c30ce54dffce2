#include "engine/platform/preview_maker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/platform/notifier.h"
#include "engine/platform/vips_picture.h"
#include "tests/support/folder_names.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// A picture whose left half is white and right half black, saved by libvips
// in the format of the path's extension; with `orientation` (1..8) stored as
// its EXIF orientation.
void makePicture(const std::string& path, int width, int height, int orientation = 0) {
  ASSERT_TRUE(preview::startVips());
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width / 2; ++x)
      for (int b = 0; b < 3; ++b) rgb[(static_cast<size_t>(y) * width + x) * 3 + b] = 255;
  if (path.size() > 4 && path.substr(path.size() - 4) == ".bmp") {
    // libvips saves no BMP: a 24-bit one, rows bottom-up, each padded to 4 bytes.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    std::string bmp = "BM";
    auto le = [&bmp](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) bmp += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le(54 + rowBytes * height, 4), le(0, 4), le(54, 4);
    le(40, 4), le(width, 4), le(height, 4), le(1, 2), le(24, 2), le(0, 4);
    le(rowBytes * height, 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
    for (int y = height - 1; y >= 0; --y) {
      bmp.append(reinterpret_cast<const char*>(&rgb[static_cast<size_t>(y) * width * 3]),
                 width * 3);  // grey levels: the channel order does not matter
      bmp.append(rowBytes - width * 3, '\0');
    }
    ASSERT_TRUE(fileio::replaceFile(path, bmp).ok());
    return;
  }
  VipsImage* image =
      vips_image_new_from_memory_copy(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  if (orientation > 0) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  const int saved = vips_image_write_to_file(image, path.c_str(), nullptr);
  g_object_unref(image);
  ASSERT_EQ(saved, 0) << vips_error_buffer();
}

struct Loaded {
  int width = 0;
  int height = 0;
  double topMean = 0;     // mean brightness of the top half
  double bottomMean = 0;  // and of the bottom half
};

// Reads a written preview back; nothing when it is not a JPEG.
std::optional<Loaded> load(const std::string& path) {
  auto bytes = fileio::readFile(path);
  if (!bytes || bytes->size() < 2 || bytes->substr(0, 2) != "\xFF\xD8") return std::nullopt;
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) return std::nullopt;
  Loaded l{vips_image_get_width(image), vips_image_get_height(image)};
  VipsImage* top = nullptr;
  VipsImage* bottom = nullptr;
  if (vips_extract_area(image, &top, 0, 0, l.width, l.height / 2, nullptr) == 0) {
    vips_avg(top, &l.topMean, nullptr);
    g_object_unref(top);
  }
  if (vips_extract_area(image, &bottom, 0, l.height / 2, l.width, l.height - l.height / 2,
                        nullptr) == 0) {
    vips_avg(bottom, &l.bottomMean, nullptr);
    g_object_unref(bottom);
  }
  g_object_unref(image);
  return l;
}

// Runs a tool without a shell; false when it is missing or fails.
bool runTool(const std::vector<std::string>& argv) {
  auto pid = spawnProgram(argv);
  if (!pid) return false;
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the first track of an MP4 or QuickTime file ask to be shown turned a
// quarter clockwise, as a phone held upright records: the track header's
// display matrix becomes (0 1 0 / -1 0 0 / 0 0 1).
void turnTrackClockwise(const std::string& path) {
  auto bytes = fileio::readFile(path);
  ASSERT_TRUE(bytes.has_value());
  const size_t type = bytes->rfind("tkhd");  // the index follows the media data
  ASSERT_NE(type, std::string::npos);
  ASSERT_EQ((*bytes)[type + 4], 0) << "version 0 track header expected";
  const size_t matrix = type - 4 + 48;
  ASSERT_LE(matrix + 36, bytes->size());
  const uint32_t values[9] = {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b)
      (*bytes)[matrix + i * 4 + b] = static_cast<char>((values[i] >> (24 - 8 * b)) & 0xFF);
  ASSERT_TRUE(fileio::replaceFile(path, *bytes).ok());
}

// A minimal DNG file: IFD0 holds the preview (one JPEG strip) and the
// orientation; its one sub-IFD holds a 64 x 64 16-bit colour-filter image.
std::string makeDng(const std::string& previewJpeg, int previewWidth, int previewHeight,
                    int orientation) {
  struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;  // SHORT, LONG, BYTE
    std::string text;              // ASCII
  };
  enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4 };
  auto le = [](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // One IFD at `at` with its out-of-line values right after it.
  auto ifd = [&](const std::vector<Entry>& entries, uint32_t at) {
    std::string head, extra;
    const uint32_t extraAt = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    le(head, static_cast<uint32_t>(entries.size()), 2);
    for (const auto& e : entries) {
      std::string data = e.text.empty() ? "" : e.text + '\0';
      const int width = e.type == kByte ? 1 : e.type == kShort ? 2 : 4;
      for (uint32_t v : e.values) le(data, v, width);
      le(head, e.tag, 2);
      le(head, e.type, 2);
      le(head, static_cast<uint32_t>(e.type == kAscii ? data.size() : e.values.size()), 4);
      if (data.size() <= 4) {
        head += data + std::string(4 - data.size(), '\0');
      } else {
        le(head, extraAt + static_cast<uint32_t>(extra.size()), 4);
        extra += data;
        if (extra.size() % 2) extra += '\0';
      }
    }
    le(head, 0, 4);
    return head + extra;
  };
  const std::string rawPixels(64 * 64 * 2, '\0');
  uint32_t rawIfdAt = 0, previewAt = 0, rawAt = 0;
  std::string file;
  for (int pass = 0; pass < 2; ++pass) {
    const std::string main = ifd(
        {{254, kLong, {1}, ""},
         {256, kLong, {static_cast<uint32_t>(previewWidth)}, ""},
         {257, kLong, {static_cast<uint32_t>(previewHeight)}, ""},
         {258, kShort, {8, 8, 8}, ""},
         {259, kShort, {7}, ""},
         {262, kShort, {6}, ""},
         {271, kAscii, {}, "Quietcam"},
         {272, kAscii, {}, "Model One"},
         {273, kLong, {previewAt}, ""},
         {274, kShort, {static_cast<uint32_t>(orientation)}, ""},
         {277, kShort, {3}, ""},
         {278, kLong, {static_cast<uint32_t>(previewHeight)}, ""},
         {279, kLong, {static_cast<uint32_t>(previewJpeg.size())}, ""},
         {330, kLong, {rawIfdAt}, ""},
         {50706, kByte, {1, 4, 0, 0}, ""},
         {50708, kAscii, {}, "Quietcam Model One"}},
        8);
    rawIfdAt = 8 + static_cast<uint32_t>(main.size());
    const std::string raw = ifd({{254, kLong, {0}, ""},
                                 {256, kLong, {64}, ""},
                                 {257, kLong, {64}, ""},
                                 {258, kShort, {16}, ""},
                                 {259, kShort, {1}, ""},
                                 {262, kShort, {32803}, ""},
                                 {273, kLong, {rawAt}, ""},
                                 {277, kShort, {1}, ""},
                                 {278, kLong, {64}, ""},
                                 {279, kLong, {static_cast<uint32_t>(rawPixels.size())}, ""},
                                 {33421, kShort, {2, 2}, ""},
                                 {33422, kByte, {0, 1, 1, 2}, ""}},
                                rawIfdAt);
    previewAt = rawIfdAt + static_cast<uint32_t>(raw.size());
    rawAt = previewAt + static_cast<uint32_t>(previewJpeg.size());
    file = std::string("II*\0", 4);
    le(file, 8, 4);
    file += main + raw + previewJpeg + rawPixels;
  }
  return file;
}

bool haveFfmpeg() {
  static const bool have = runTool({"ffmpeg", "-nostdin", "-v", "quiet", "-version"});
  return have;
}

TEST(MediaPreviewMaker, StillsAreShrunkNeverEnlargedAndTurnedUpright) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    int width, height, orientation;
    int wantWidth, wantHeight;
    bool leftWhiteEndsOnTop;  // after turning, the white half is the top half
  };
  const std::vector<Case> cases = {
      {"large.jpg", 1200, 800, 0, 512, 341, false},
      {"small.png", 100, 60, 0, 100, 60, false},
      // Orientation 6: the stored picture must be turned a quarter clockwise,
      // which brings its left half to the top.
      {"sideways.jpg", 1000, 600, 6, 307, 512, true},
      // A raw extension on a file LibRaw does not read: libvips reads it.
      {"not_really.cr2", 640, 480, 0, 512, 384, false},
      {"scan.bmp", 800, 200, 0, 512, 128, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir / c.name;
    if (c.name == "not_really.cr2") {
      makePicture(dir / "plain.jpg", c.width, c.height);
      ASSERT_EQ(::rename((dir / "plain.jpg").c_str(), source.c_str()), 0);
    } else {
      makePicture(source, c.width, c.height, c.orientation);
    }
    const std::string dest = dir / (c.name + ".preview.jpg");
    MediaPreviewMaker maker;
    ASSERT_TRUE(maker.write(source, dest));
    auto out = load(dest);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width, c.wantWidth);
    EXPECT_EQ(out->height, c.wantHeight);
    if (c.leftWhiteEndsOnTop) {
      EXPECT_GT(out->topMean, 200);
      EXPECT_LT(out->bottomMean, 50);
    }
  }
}

TEST(MediaPreviewMaker, RawFilesGiveTheirEmbeddedPreviewTurnedByTheRawOrientation) {
  testing::TempDir dir;
  makePicture(dir / "preview.jpg", 60, 40);
  const std::string jpeg = *fileio::readFile(dir / "preview.jpg");
  struct Case {
    std::string name;
    int orientation;
    int wantWidth, wantHeight;
    bool leftWhiteEndsOnTop;
  };
  const std::vector<Case> cases = {
      {"upright.dng", 1, 60, 40, false},
      {"sideways.DNG", 6, 40, 60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // IFD0 declares a smaller size than its JPEG has: libvips cannot read the
    // file, so the preview can only come from the embedded-preview reader.
    const std::string source = dir.write(c.name, makeDng(jpeg, 30, 20, c.orientation));
    const std::string dest = dir / (c.name + ".preview.jpg");
    MediaPreviewMaker maker;
    ASSERT_TRUE(maker.write(source, dest));
    auto out = load(dest);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width, c.wantWidth);
    EXPECT_EQ(out->height, c.wantHeight);
    if (c.leftWhiteEndsOnTop) {
      EXPECT_GT(out->topMean, 200);
      EXPECT_LT(out->bottomMean, 50);
    }
  }
}

TEST(MediaPreviewMaker, MoviesGiveOneFrame) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  testing::TempDir dir;
  const std::string halves =
      "color=c=white:size=320x240:rate=10:duration=2,"
      "drawbox=x=160:y=0:w=160:h=240:color=black:t=fill";
  struct Case {
    std::string name;
    std::string input;
    int wantWidth, wantHeight;
    bool turned;  // the track asks to be shown turned a quarter clockwise
    bool white;   // the frame at 1.0 s is all white
  };
  const std::vector<Case> cases = {
      {"clip.mp4", "testsrc=duration=2:size=320x240:rate=10", 320, 240, false, false},
      {"big.mov", "testsrc=duration=2:size=1280x720:rate=10", 512, 288, false, false},
      // Shorter than a second: the frame comes from its start.
      {"blink.avi", "testsrc=duration=0.3:size=320x240:rate=10", 320, 240, false, false},
      // Upper-case extension; turning brings the white left half to the top.
      {"PORTRAIT.MOV", halves, 240, 320, true, false},
      // Black for its first second: the frame is taken at 1.0 s, not at the start.
      {"fade_in.mp4",
       "color=c=black:size=320x240:rate=10:duration=1[a];"
       "color=c=white:size=320x240:rate=10:duration=1[b];[a][b]concat=n=2",
       320, 240, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = dir / c.name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                     "-f", "lavfi", "-i", c.input};
    for (const char* a : {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"}) argv.push_back(a);
    argv.push_back(movie);
    ASSERT_TRUE(runTool(argv));
    if (c.turned) turnTrackClockwise(movie);
    const std::string dest = dir / (c.name + ".preview.jpg");
    MediaPreviewMaker maker;
    ASSERT_TRUE(maker.write(movie, dest));
    auto out = load(dest);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width, c.wantWidth);
    EXPECT_EQ(out->height, c.wantHeight);
    if (c.turned) {
      EXPECT_GT(out->topMean, 200);
      EXPECT_LT(out->bottomMean, 50);
    }
    if (c.white) {
      EXPECT_GT(out->topMean, 200);
      EXPECT_GT(out->bottomMean, 200);
    }
  }
}

TEST(MediaPreviewMaker, UnreadableFilesGiveFalseAndLeaveNothing) {
  testing::TempDir dir;
  testing::TempDir out;
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xFF);
  std::vector<std::string> sources = {
      dir.write("noise.jpg", noise),      dir.write("noise.mov", noise),
      dir.write("noise.cr2", noise),      dir.write("noise.dng", noise),
      dir.write("notes.txt", "hello"),    dir.write("empty.mp4", ""),
      dir.write("header_only.jpg", "\xFF\xD8\xFF\xE0"), dir.write("noise.bmp", "BM" + noise),
      dir / "missing.jpg",
  };
  if (haveFfmpeg()) {
    // A movie cut short before its index.
    const std::string whole = dir / "whole.mp4";
    ASSERT_TRUE(runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=duration=2:size=320x240:rate=10", "-c:v", "mpeg4", whole}));
    sources.push_back(dir.write("cut.mp4", fileio::readFile(whole)->substr(0, 3000)));
  }
  MediaPreviewMaker maker;
  for (const auto& source : sources) {
    EXPECT_FALSE(maker.write(source, out / "preview.jpg")) << source;
  }
  EXPECT_TRUE(testing::sortedNamesIn(out.path()).empty());

  // A folder that does not exist cannot take the preview.
  makePicture(dir / "fine.jpg", 64, 48);
  EXPECT_FALSE(maker.write(dir / "fine.jpg", out / "no/such/folder/preview.jpg"));
}

}  // namespace
}  // namespace qf
