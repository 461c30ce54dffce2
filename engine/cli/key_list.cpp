/*
 * Cuts list text into items, one per line, in two ways that share the same line breaks. Keys are
 * decoded to code points first, so that Unicode blanks can be trimmed, and encoded again. Paths
 * are cut on raw bytes and keep their blanks, since a file name may begin or end with one.
 */
#include "engine/cli/key_list.h"

#include "engine/core/utf8.h"

namespace qf::cli {
namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool isSpaceOrTab(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::u32string> splitLines(std::string_view text) {
  std::u32string cps = utf8::decode(text);
  std::vector<std::u32string> lines;
  std::u32string cur;
  for (char32_t c : cps) {
    // CR LF counts as two breaks with an empty line between them, which splitKeyList drops.
    if (isLineBreak(c)) {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Text after the last break is a line too, so a list needs no closing line feed.
  lines.push_back(cur);
  return lines;
}

}  // namespace

std::vector<std::string> splitKeyList(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : splitLines(text)) {
    size_t b = 0, e = line.size();
    while (b < e && isSpaceOrTab(line[b])) ++b;
    while (e > b && isSpaceOrTab(line[e - 1])) --e;
    if (b < e) out.push_back(utf8::encode(std::u32string_view(line).substr(b, e - b)));
  }
  return out;
}

std::vector<std::string> splitPathList(std::string_view text) {
  // Split on the bytes, so that a path that is not UTF-8 keeps its bytes
  // until it is made text the way the engine writes it.
  auto breakAt = [text](size_t i) -> size_t {
    const char c = text[i];
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    // C2 and E2 only begin characters in UTF-8, so in valid text these matches cannot start inside
    // another character.
    if (text.substr(i, 2) == "\xC2\x85") return 2;
    if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") return 3;
    return 0;
  };
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size();) {
    // The end of the text counts as a break of one byte: it closes the last piece and moves i past
    // the size, which ends the loop.
    const size_t brk = i < text.size() ? breakAt(i) : 1;
    if (brk == 0) {
      ++i;
      continue;
    }
    if (i > start) out.push_back(utf8::textOf(text.substr(start, i - start)));
    i += brk;
    start = i;
  }
  return out;
}

}  // namespace qf::cli
