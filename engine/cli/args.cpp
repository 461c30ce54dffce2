/*
 * Answers questions about a command line by scanning the plain argument list afresh on each call,
 * so no parsed form is kept and calls need no order. Lookups are lenient: an option with nothing
 * after it counts as absent. Judging a value is a separate step, which hands back the wording of a
 * refusal instead of failing. Key selection chains the pieces: it finds the option, reads a file
 * or the given stream, and splits the text into keys.
 */
#include "engine/cli/args.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>

#include "engine/cli/frame.h"
#include "engine/cli/key_list.h"
#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/utf8.h"

namespace qf::cli {

// Options that take the next argument as their value. positionals() relies on this set: an option
// missing here would have its value counted as a positional.
const std::set<std::string, std::less<>>& valueFlags() {
  static const std::set<std::string, std::less<>> flags = {
      "--state",       "--api",     "--token-url", "--archive",  "--db",        "--mirror",
      "--reachable",   "--extensions", "--workers", "--max-probes", "--client-id",
      "--client-secret", "--auth-url", "--model",  "--fake-source", "--limit",  "--service",
      "--folder",      "--card",    "--camera",    "--before",   "--offset",    "--album",
      "--to",          "--keys",    "--from-snapshot", "--view", "--tag",       "--tags",
      "--stars",       "--pick",    "--min-stars", "--only",     "--remote",    "--bucket",
      "--region",      "--prefix",  "--endpoint",  "--from",   "--id"};
  return flags;
}

// The first occurrence decides. The next argument is returned as it stands, even when it begins
// with "--".
std::optional<std::string> flagValue(const Args& args, std::string_view name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::string> flagValues(const Args& args, std::string_view name) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name && i + 1 < args.size()) {
      out.push_back(args[i + 1]);
      // Steps over the value, so a value spelled like the option is not read as another
      // occurrence: "--tag --tag a" gives just "--tag".
      ++i;
    }
  }
  return out;
}

bool hasFlag(const Args& args, std::string_view name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

std::vector<std::string> positionals(const Args& args) {
  std::vector<std::string> out;
  // Starts at 1 because the first argument is the command's own name.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (valueFlags().count(a)) {
      // The value is skipped whatever it looks like. Other arguments starting with "--" are
      // dropped, while a lone "-" is kept.
      ++i;
    } else if (a.rfind("--", 0) != 0) {
      out.push_back(a);
    }
  }
  return out;
}

namespace {

// A value of a set, quoted as given.
std::string notValue(std::string_view value) { return ", not \"" + utf8::textOf(std::string(value)) + "\""; }

// Decimal digits only, within the range of a 64-bit count.
bool wholeNumber(std::string_view value) {
  int64_t n = 0;
  const char* end = value.data() + value.size();
  const auto [at, error] = std::from_chars(value.data(), end, n);
  // from_chars accepts a minus sign, hence the explicit test. Comparing with the end refuses
  // "12x", and a number too large for 64 bits sets the error.
  return !value.empty() && value[0] != '-' && error == std::errc() && at == end;
}

}  // namespace

// Nothing means the value is acceptable or the option has no rule here; otherwise the text is a
// phrase to follow the option's name.
std::optional<std::string> valueRefusal(std::string_view option, std::string_view value) {
  static const std::map<std::string_view, std::string_view, std::less<>> sets = {
      {"--view", "photos|hidden|deleted|removed"},
      {"--pick", "picks|rejects|unflagged"},
      {"--service", "gphotos"},
  };
  if (auto set = sets.find(option); set != sets.end()) {
    const std::string_view words = set->second;
    // Compares whole words between bars. For "picks|rejects|unflagged" the words start at 0, 6 and
    // 14; the last ends at 23, so the next start, 24, ends the loop.
    for (size_t at = 0; at <= words.size();) {
      const size_t bar = std::min(words.find('|', at), words.size());
      if (words.substr(at, bar - at) == value) return std::nullopt;
      at = bar + 1;
    }
    return "takes " + std::string(words) + notValue(value);
  }
  for (std::string_view counted : {"--offset", "--limit", "--min-stars", "--workers", "--max-probes"}) {
    if (option == counted && !wholeNumber(value)) return "takes a whole number of 0 or more" + notValue(value);
  }
  if (option == "--stars" && !(value.size() == 1 && value[0] >= '0' && value[0] <= '5'))
    return "takes 0 to 5" + notValue(value);
  if (option == "--before" && !localtime::parseDay(value)) return "takes a day as YYYY-MM-DD" + notValue(value);
  // Runs the real parser on a small made-up argument list, so this check and the later reading
  // agree on what is usable.
  if ((option == "--mirror" || option == "--reachable") &&
      mirrorSpecs({"", std::string(option), std::string(value)}, option).empty())
    return "takes id:path" + notValue(value);
  // An empty path is what an unset variable gives a script: it names nothing,
  // and taken as the current folder it would send work wherever the script runs.
  static const std::map<std::string_view, std::string_view, std::less<>> paths = {
      {"--state", "a folder"}, {"--archive", "a folder"}, {"--to", "a folder"},
      {"--db", "a file"},      {"--from-snapshot", "a file"}, {"--keys", "a file"},
      {"--only", "a file"},    {"--from", "a drive or a file"}, {"--fake-source", "a folder"}};
  // Only emptiness is refused; whether the path exists is not looked at.
  if (auto path = paths.find(option); path != paths.end() && value.empty())
    return "takes " + std::string(path->second) + notValue(value);
  return std::nullopt;
}

Result<std::string, ListError> listFile(std::string_view option, const std::string& path) {
  const bool keys = option == "--keys";
  const std::string list = std::string(keys ? "the key list" : "the " + std::string(option) + " list") + " \"" +
                           utf8::textOf(path) + "\"";
  auto bytes = fileio::readFile(path);
  if (!bytes) return ListError{"can't read " + list + ": " + std::strerror(errno)};
  // Only the key list must be UTF-8; other lists are returned as raw bytes.
  if (keys && !utf8::isValid(*bytes)) return ListError{list + " is not UTF-8 text"};
  return std::move(*bytes);
}

// Nothing means no selection was given, which differs from a selection that holds no keys.
std::optional<std::vector<std::string>> selectedKeys(const Args& args, std::istream& in) {
  auto source = flagValue(args, "--keys");
  if (!source) return std::nullopt;
  std::string text;
  if (*source == "-") {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    auto read = listFile("--keys", *source);
    if (!read.ok()) refuse(args.empty() ? "command" : args[0], read.error().describe());
    text = std::move(read).value();
  }
  return splitKeyList(text);
}

// Keeps the order given and silently skips values without both an id and a path. The path starts
// after the first colon following the id, so "a:/x:y" gives id "a" and path "/x:y".
std::vector<MirrorSpec> mirrorSpecs(const Args& args, std::string_view name) {
  std::vector<MirrorSpec> out;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != name) continue;
    const std::string& value = args[i + 1];
    size_t pos = 0;
    while (pos < value.size() && value[pos] == ':') ++pos;  // empty pieces before a colon
    size_t colon = value.find(':', pos);
    if (colon == std::string::npos) continue;
    std::string id = value.substr(pos, colon - pos);
    std::string root = value.substr(colon + 1);
    if (id.empty() || root.empty()) continue;
    MirrorSpec spec;
    spec.id = id;
    spec.root = root;
    spec.required = true;
    out.push_back(spec);
  }
  return out;
}

}  // namespace qf::cli
