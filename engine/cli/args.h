// The engine's argument syntax: the first argument is the command word;
// options are whole arguments; members of valueFlags() take the next argument
// as their value wherever they stand; any other "--word" is a flag. No "="
// form, no abbreviations, no short options. Stateless and thread-safe.
#pragma once

#include <istream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/mirror_spec.h"
#include "engine/core/result.h"

namespace qf::cli {

using Args = std::vector<std::string>;

// The 40 options that take a value.
const std::set<std::string, std::less<>>& valueFlags();

// The argument after the first occurrence of `name`; nothing when `name` is
// absent or its first occurrence is the last argument.
std::optional<std::string> flagValue(const Args& args, std::string_view name);

// The argument after every occurrence of `name`, in order; the walk goes on
// after each value taken.
std::vector<std::string> flagValues(const Args& args, std::string_view name);

// True when any argument equals `name`.
bool hasFlag(const Args& args, std::string_view name);

// Arguments after the command word that are neither options, flags nor the
// values of value-taking options. A lone "-" is a positional; "--" is skipped.
std::vector<std::string> positionals(const Args& args);

// Why `value` cannot be the value of `option`, as the words that follow the
// option's name in a refusal: "takes photos|hidden|deleted|removed, not
// \"bogus\"". Nothing when it can; an option without a rule takes any value.
// The rules: "--view", "--pick" and "--service" take a word of their set;
// "--offset", "--limit", "--min-stars", "--workers" and "--max-probes" a whole
// number of 0 or more; "--stars" one of 0 to 5; "--before" a day as
// YYYY-MM-DD; "--mirror" and "--reachable" an id:path that mirrorSpecs reads;
// the path options ("--state", "--archive", "--to", "--db",
// "--from-snapshot", "--keys", "--only", "--from", "--fake-source") a path
// that is not the empty text.
std::optional<std::string> valueRefusal(std::string_view option, std::string_view value);

// The bytes of the list file that `option` ("--keys" or "--only") names, or
// the words that say why it cannot be used: "can't read the key list
// \"FILE\": REASON" (the system's reason), or for a key list that is not
// UTF-8 "the key list \"FILE\" is not UTF-8 text".
struct ListError {
  std::string text;
  const std::string& describe() const { return text; }
};
Result<std::string, ListError> listFile(std::string_view option, const std::string& path);

// The quick keys named by "--keys FILE" or "--keys -" (standard input), split
// with splitKeyList. Nothing without "--keys". A file that listFile refuses
// ends the process with that refusal (frame.h refuse, status 2): a list that
// cannot be read is never taken for an empty one. `in` stands for standard
// input, decoded with invalid sequences replaced.
std::optional<std::vector<std::string>> selectedKeys(const Args& args, std::istream& in);

// Backup drives from "--mirror id:path" values: empty pieces before a colon
// are dropped, the first non-empty piece is the id and everything after its
// colon (further colons included) the folder. Malformed values are skipped.
// Each drive accepts every extension and is required.
std::vector<MirrorSpec> mirrorSpecs(const Args& args, std::string_view name);

}  // namespace qf::cli
