// UTF-8 helpers: validation, decoding with replacement, code points, and the
// text that stands for a file name of any bytes. Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::utf8 {

bool isValid(std::string_view bytes);

// Decodes to code points; each invalid sequence becomes one U+FFFD.
std::u32string decode(std::string_view bytes);

std::string encode(std::u32string_view codePoints);

// The length of the longest start of `bytes` of at most `limit` bytes that
// does not end inside a UTF-8 character (bytes that are not UTF-8 may be cut
// anywhere).
size_t cutPoint(std::string_view bytes, size_t limit);

// The valid UTF-8 text of a name whose bytes may not be UTF-8, for every place
// that demands text (JSON, S3 object keys). Valid UTF-8 comes back unchanged.
// Otherwise every byte outside a valid sequence becomes U+FFFD followed by
// its two upper-case hexadecimal digits ("IMG_\xFF.JPG" gives
// "IMG_\uFFFDFF.JPG"), and a U+FFFD of the name itself becomes two U+FFFD,
// so the text reads back to exactly those bytes (bytesOf). Two names give one
// text only when a valid name itself reads as such an escape (a U+FFFD
// followed by two hexadecimal digits); places that must keep names apart
// (the archive) treat such a name and its twin (twinOf) as one.
std::string textOf(std::string_view bytes);

// The name whose textOf is `text`: the escape read back when `text` is one of
// an invalid name, else `text` itself. For a valid name that reads as an
// escape this gives its twin's bytes, not the name.
std::string bytesOf(std::string_view text);

// The other name with the same textOf as `name`, when there is one: the text
// of an invalid name, or the bytes a valid name reads back to as an escape.
std::optional<std::string> twinOf(std::string_view name);

}  // namespace qf::utf8
