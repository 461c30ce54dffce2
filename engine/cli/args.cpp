#include "engine/cli/args.h"

#include <iterator>

#include "engine/cli/key_list.h"
#include "engine/core/file_io.h"
#include "engine/core/utf8.h"

namespace qf::cli {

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
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (valueFlags().count(a)) {
      ++i;
    } else if (a.rfind("--", 0) != 0) {
      out.push_back(a);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> selectedKeys(const Args& args, std::istream& in) {
  auto source = flagValue(args, "--keys");
  if (!source) return std::nullopt;
  std::string text;
  if (*source == "-") {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    auto bytes = fileio::readFile(*source);
    if (bytes && utf8::isValid(*bytes)) text = std::move(*bytes);
  }
  return splitKeyList(text);
}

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
