/*
 * Frames the life of the process: start captures the arguments, screens them, settles the state
 * folder, arms the signal thread and dispatches the command. The captured arguments are shared by
 * the error reports, which take the command word from them, and by the signal thread, which finds
 * the state folder through them. They must therefore be final before armSignals runs. Reports
 * flush standard output before writing to standard error, so the two keep their order on a shared
 * terminal.
 */
#include "engine/cli/frame.h"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "engine/cli/dispatch.h"
#include "engine/cli/help.h"
#include "engine/core/file_io.h"
#include "engine/core/state_files.h"
#include "engine/core/temporary_folders.h"
#include "engine/core/utf8.h"
#include "engine/runs/maintenance.h"

namespace qf::cli {
namespace {

// The captured arguments, read by the signal handler thread.
Args& processArgs() {
  static Args args;
  return args;
}

// Blocks SIGINT and SIGTERM in this thread (and so in every thread started
// after it) and hands them to one thread that waits for them. That thread
// removes this process's progress record and the temporary folders it is
// working in, and ends the process with 130.
void armSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocking comes before the thread is created, so the waiter inherits the mask; sigwait needs
  // the signals blocked, or their default action could end the process without the cleanup.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // An ordinary thread, not a signal handler, so it may allocate, take locks and touch files.
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    std::string progress = fileio::join(stateDir(processArgs()), "progress.json");
    // The process id limits this to our own record; one that another process wrote in the same
    // state folder stays.
    removeProgressIfOwnedBy(progress, ::getpid());
    TemporaryFolders::removeAll();
    // _exit skips the flushing of stdio buffers, so pending output is written here.
    std::fflush(stdout);
    ::_exit(130);
  }).detach();
}

// Reports an exception that left a command body as one error line naming
// the command, and gives the exit status 1.
int escaped(const char* what) {
  std::cout << std::flush;
  const Args& args = processArgs();
  std::cerr << "ERROR " << (args.empty() ? std::string("command") : args[0]) << ": " << what << "\n"
            << std::flush;
  return 1;
}

// The body's result; an exception that leaves it is reported.
int guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return escaped(e.what());
  } catch (...) {
    return escaped("unknown exception");
  }
}

}  // namespace

// An empty variable counts as unset, so it cannot turn the state folder into an empty path.
bool ProcessEnv::namesState() const { return stateVar && !stateVar->empty(); }

ProcessEnv ProcessEnv::current() {
  ProcessEnv env;
  if (const char* s = std::getenv("QUIETFRAME_STATE")) env.stateVar = s;
  if (const char* h = std::getenv("HOME")) env.home = h;
  return env;
}

// HOME comes first, then the password database entry of the user, then the root folder.
std::string homeFolder(const ProcessEnv& env) {
  if (env.home) return *env.home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

[[noreturn]] void printUsage(int status) {
  std::cout << usageText() << '\n' << std::flush;
  std::exit(status);
}

std::string versionLine() { return std::string("quietframe-native ") + QF_VERSION; }

std::string refusalLine(std::string_view word, std::string_view reason) {
  const std::string w(word);
  return "quietframe-native: " + w + ": " + std::string(reason) + " (see quietframe-native help " + w + ")";
}

[[noreturn]] void refuseWith(const std::string& line) {
  std::cout << std::flush;
  std::cerr << line << '\n' << std::flush;
  std::exit(2);
}

[[noreturn]] void refuse(std::string_view word, std::string_view reason) { refuseWith(refusalLine(word, reason)); }

// Takes the command word from the captured arguments, so callers deep in a command need not pass
// it; before start has filled them it says "command".
[[noreturn]] void usage(std::string_view reason) {
  const Args& args = processArgs();
  refuse(args.empty() ? std::string_view("command") : std::string_view(args[0]), reason);
}

// Unlike refuse, this returns, so the command can pass the status on and unwind normally.
int failure(std::string_view message) {
  const Args& args = processArgs();
  std::cout << std::flush;
  std::cerr << "ERROR " << (args.empty() ? std::string("command") : args[0]) << ": "
            << utf8::textOf(std::string(message)) << '\n'
            << std::flush;
  return 1;
}

// Acts only when the default folder would be used, that is, with neither "--state" nor the
// variable naming one.
void adoptLegacyState(const Args& args, const ProcessEnv& env) {
  if (flagValue(args, "--state")) return;
  if (env.namesState()) return;
  std::string home = homeFolder(env);
  std::string target = fileio::join(home, ".quietframe");
  // An existing folder is left alone, so older state never replaces current state.
  if (fileio::exists(target)) return;
  // List order decides when both folders exist: the first is taken and the loop ends, leaving the
  // second where it is.
  for (const char* legacy : {".nimbara", ".shotferry"}) {
    std::string from = fileio::join(home, legacy);
    if (!fileio::isDirectory(from)) continue;
    std::rename(from.c_str(), target.c_str());
    std::string oldLog = fileio::join(target, "nimbara.log");
    if (fileio::exists(oldLog))
      std::rename(oldLog.c_str(), fileio::join(target, "quietframe.log").c_str());
    return;
  }
}

// The flag wins over the variable, and the variable over the home folder.
std::string stateDir(const Args& args, const ProcessEnv& env) {
  if (auto v = flagValue(args, "--state")) return *v;
  if (env.namesState()) return *env.stateVar;
  return fileio::join(homeFolder(env), ".quietframe");
}

std::string stateDir(const Args& args) { return stateDir(args, ProcessEnv::current()); }

// Only a path given with "--db" is checked here; the default path is returned even if no file
// exists there yet.
std::string recordsToRead(const Args& args) {
  const auto db = flagValue(args, "--db");
  if (!db) return fileio::join(stateDir(args), "manifest.db");
  struct stat st {};
  if (::stat(db->c_str(), &st) != 0) {
    std::cout << std::flush;
    std::cerr << "no records at " << utf8::textOf(*db) << "\n" << std::flush;
    std::exit(1);
  }
  // A FIFO or a device would be waited on or read without end.
  if (auto plain = Maintenance::plainFile(*db, false); !plain) {
    std::cout << std::flush;
    std::cerr << Maintenance::describe(plain.error()) << "\n" << std::flush;
    std::exit(1);
  }
  return *db;
}

[[noreturn]] void runToEnd(const std::function<int()>& body) {
  const int status = guarded(body);
  std::cout << std::flush;
  // An exit status keeps only its low 8 bits, so 256 would reach the caller as 0, a success;
  // anything outside 0 to 255 becomes 1.
  std::exit(status >= 0 && status <= 255 ? status : 1);
}

int start(int argc, char** argv) {
  Args& args = processArgs();
  args = withStateAfterWord(Args(argv + 1, argv + argc));
  if (args.empty() || args[0] == "--state") printUsage(2);  // no command word
  if (args[0] == "--version") {
    std::cout << versionLine() << '\n' << std::flush;
    std::exit(0);
  }
  if (args[0] == "-h") args[0] = "--help";
  // Screening precedes the folder rename, so a refused command line changes nothing on disk.
  screen(args);
  adoptLegacyState(args, ProcessEnv::current());
  // Armed before dispatch, so threads started by the command inherit the blocked signals and
  // cannot receive them instead of the waiter.
  armSignals();
  return guarded([&args] { return dispatch(args); });
}

}  // namespace qf::cli
