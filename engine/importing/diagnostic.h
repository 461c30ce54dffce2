// The importer's lines on standard error: "ERROR <message>" for a failure the
// pass counts, "WARNING: <message>" for what it did differently and why; and
// on standard output the notes on what it left for a later pass.
// Standard output is flushed first so the two streams keep their order. A
// message naming a file whose name is not UTF-8 is written as its
// utf8::textOf: whoever reads the lines reads text. An ERROR or WARNING line
// is also handed, as written, to the pass's `log` (Options::log) when it has
// one, so that the run's log holds it too. Call from one thread at a time.
#pragma once

#include <functional>
#include <iostream>
#include <string>

#include "engine/core/utf8.h"

namespace qf::Importer {

using LineLog = std::function<void(const std::string&)>;

// Writes `line` and a line feed to standard error, and hands it to `log`.
inline void toStandardError(const LineLog& log, const std::string& line) {
  std::cout << std::flush;
  std::cerr << line << '\n' << std::flush;
  if (log) log(line);
}

inline void diagnostic(const LineLog& log, const std::string& message) {
  toStandardError(log, "ERROR " + utf8::textOf(message));
}

// A line about what the pass left for later, on standard output: nothing
// failed.
inline void note(const std::string& message) { std::cout << utf8::textOf(message) << '\n'; }

inline void warning(const LineLog& log, const std::string& message) {
  toStandardError(log, "WARNING: " + utf8::textOf(message));
}

}  // namespace qf::Importer
