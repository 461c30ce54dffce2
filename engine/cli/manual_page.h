// The manual page quietframe-native(1), made from the command table
// (command_table.h) and the notes on shared options (help.h), so that it
// names every command and option the engine runs. The build writes it with
// the tool `quietframe-manual` (manual_main.cpp).
//
// Pure text functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qf::cli {

// `text` safe inside a roff line: backslashes and hyphen-minus signs
// escaped, and a leading "." or "'" (which would start a request) guarded.
std::string roffText(std::string_view text);

// The whole page in roff with the man macros, for the package `version`.
std::string manualPage(std::string_view version);

}  // namespace qf::cli
