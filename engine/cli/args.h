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

// The quick keys named by "--keys FILE" or "--keys -" (standard input), split
// with splitKeyList. Nothing without "--keys"; an unreadable or non-UTF-8 file
// is an empty list. `in` stands for standard input.
std::optional<std::vector<std::string>> selectedKeys(const Args& args, std::istream& in);

// Backup drives from "--mirror id:path" values: empty pieces before a colon
// are dropped, the first non-empty piece is the id and everything after its
// colon (further colons included) the folder. Malformed values are skipped.
// Each drive accepts every extension and is required.
std::vector<MirrorSpec> mirrorSpecs(const Args& args, std::string_view name);

}  // namespace qf::cli
