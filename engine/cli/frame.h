// The process frame around every command of quietframe-native: argument
// capture, adoption of a legacy state folder, the state directory, signal
// handling, and running a command body to the end of the process.
//
// Exit statuses: 0 success, 1 a reported problem, 2 usage or a refused
// argument, 130 SIGINT or SIGTERM, else what a body given to runToEnd returned.
// An exception that leaves a command body ends the process with the line
// "ERROR <command word>: <what>" on standard error and the status 1.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cli/args.h"

namespace qf::cli {

// The environment values the frame looks at.
struct ProcessEnv {
  std::optional<std::string> stateVar;  // QUIETFRAME_STATE, when set (even empty)
  std::optional<std::string> home;      // HOME, when set

  // QUIETFRAME_STATE names a folder: it is set and not empty. Set but empty
  // is the same as not set, never the current folder.
  bool namesState() const;

  static ProcessEnv current();
};

// The home folder: HOME when set, else the user's home from the password file.
std::string homeFolder(const ProcessEnv& env);

// Prints the usage text and one line feed to standard output; exits with
// `status` (0: help was asked for; 2: no command word at all).
[[noreturn]] void printUsage(int status);

// "quietframe-native VERSION", the line "--version" prints.
std::string versionLine();

// The one line that refuses arguments of the command `word`:
// "quietframe-native: WORD: REASON (see quietframe-native help WORD)".
std::string refusalLine(std::string_view word, std::string_view reason);

// Writes `line` and a line feed to standard error (standard output flushed
// first) and exits with 2.
[[noreturn]] void refuseWith(const std::string& line);

// refuseWith(refusalLine(word, reason)).
[[noreturn]] void refuse(std::string_view word, std::string_view reason);

// A body's refusal of arguments that the screen (dispatch.h) let through:
// refuse() for the command word being run, with `reason`.
[[noreturn]] void usage(std::string_view reason = "missing arguments");

// A failure a command body reports itself: "ERROR <command word>: <message>"
// on standard error (standard output flushed first, a message that is not
// UTF-8 written as its text). Gives the exit status 1.
int failure(std::string_view message);

// When neither "--state" nor QUIETFRAME_STATE names a folder and nothing
// exists at ~/.quietframe, moves ~/.nimbara (else ~/.shotferry) there, and
// renames "nimbara.log" inside it to "quietframe.log". Errors are ignored.
void adoptLegacyState(const Args& args, const ProcessEnv& env);

// The state directory: "--state", else QUIETFRAME_STATE, else ~/.quietframe.
// Does not create it. Computed afresh on every call.
std::string stateDir(const Args& args, const ProcessEnv& env);
std::string stateDir(const Args& args);  // with ProcessEnv::current()

// The records a command that only reads them is to read: the "--db" value,
// which must name an existing file (a mistyped path is never made into an
// empty manifest and reported as an empty library): else "no records at
// PATH" on standard error and the process ends with 1, nothing made; one
// that is no plain file (Maintenance::plainFile) likewise, with its refusal.
// The state directory's "manifest.db" without "--db".
std::string recordsToRead(const Args& args);

// Runs `body` and ends the process with its result; results outside 0..255
// end it with 1.
[[noreturn]] void runToEnd(const std::function<int()>& body);

// The whole process: captures the arguments (a "--state DIR" before the
// command word moved behind it, dispatch.h withStateAfterWord), prints the
// usage text with status 2 when no command word is given, the version line
// with status 0 for "--version" in its place ("-h" there is "--help"), screens them
// (dispatch.h: help, and every refusal, end the process before anything
// else happens), adopts legacy state, arms the signal handler and dispatches
// the command word. Returns the exit status of a synchronous command that
// returns normally.
int start(int argc, char** argv);

}  // namespace qf::cli
