// A stand-in for the engine in the application's tests.
//
// It records each call in the folder named by QF_FAKE_ENGINE_DIR, as a folder
// "call-N" that appears whole before the script plays: "args" (the arguments,
// one per line), "stdin" (what standard input held), "stdin-kind" ("pipe", or
// "other" for a file or device such as /dev/null), "pid" (its process number)
// and "keys" (the contents of the key list after "--keys" or "--only").
// A command word the engine does not know (the words of its command table, in
// the file the build names QF_ENGINE_WORDS; the word is the first argument,
// after a leading "--state DIR") is refused as the engine refuses it: a line
// on standard error and status 2. Otherwise it plays the script
// "<first argument>.script" of that folder ("default.script" when there is
// none; no script: exit 0 silently), one directive per line:
//   out TEXT        TEXT and a line feed to standard output
//   err TEXT        TEXT and a line feed to standard error
//   bytes HEX       raw bytes to standard output
//   file PATH       the file's bytes to standard output
//   stdin           what standard input held, to standard output
//   env NAME        the variable's value (or "<unset>") and a line feed
//   wait PATH       waits until PATH exists (polling every 10 ms), or ends
//                   with status 99 once the recording folder is gone
//   touch PATH      creates PATH
//   ignore-term     ignores SIGTERM from here on (only SIGKILL ends it)
//   hang            waits for ever, or ends with status 99 once the
//                   recording folder is gone
//   exit N          ends with status N
//   exit-if ARG N   ends with status N when ARG is one of the arguments
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string readAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

void put(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The command word of `args` (after a leading "--state DIR"), when it is one
// the engine does not know; nothing for a known word, or none at all.
std::optional<std::string> unknownWord(int argc, char** argv) {
  int i = 1;
  while (i + 1 < argc && std::string(argv[i]) == "--state") i += 2;
  if (i >= argc || argv[i][0] == '-') return std::nullopt;
  std::ifstream known(QF_ENGINE_WORDS);
  for (std::string word; std::getline(known, word);) {
    if (word == argv[i]) return std::nullopt;
  }
  return std::string(argv[i]);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dirVar = std::getenv("QF_FAKE_ENGINE_DIR");
  if (!dirVar) {
    put(2, "fake engine: QF_FAKE_ENGINE_DIR is not set\n");
    return 99;
  }
  const std::string dir = dirVar;

  struct stat st {};
  const bool pipeIn = ::fstat(0, &st) == 0 && S_ISFIFO(st.st_mode);
  const std::string input = readAll(std::cin);

  // The call is written whole into a folder of its own process and then
  // renamed to the first free "call-N": a number is taken only with the
  // record in it, so a call killed while it records leaves no gap in the
  // numbers (only a stray "pending-PID" folder).
  const std::string pending = dir + "/pending-" + std::to_string(::getpid());
  if (::mkdir(pending.c_str(), 0755) != 0) {
    // A folder that is gone (a test that ended while a call of its window
    // was starting) ends the call.
    put(2, "fake engine: cannot record the call in " + dir + "\n");
    return 99;
  }
  std::ofstream(pending + "/stdin", std::ios::binary) << input;
  std::ofstream(pending + "/stdin-kind") << (pipeIn ? "pipe" : "other");
  std::ofstream(pending + "/pid") << ::getpid();
  // The key list a call is handed, as it was when the call began: the
  // application removes it once the call has ended.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != "--keys" && std::string(argv[i]) != "--only") continue;
    std::ifstream list(argv[i + 1], std::ios::binary);
    if (list) std::ofstream(pending + "/keys", std::ios::binary) << list.rdbuf();
  }
  {
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    std::ofstream(pending + "/args", std::ios::binary) << args;
  }
  // Renaming onto a number taken already fails: that folder holds a record.
  for (int n = 0;; ++n) {
    const std::string numbered = dir + "/call-" + std::to_string(n);
    if (::rename(pending.c_str(), numbered.c_str()) == 0) break;
    if (errno != EEXIST && errno != ENOTEMPTY) {
      put(2, "fake engine: cannot record the call in " + dir + "\n");
      return 99;
    }
  }

  if (const auto unknown = unknownWord(argc, argv)) {
    put(2, "quietframe-native: unknown command \"" + *unknown + "\" (see quietframe-native --help)\n");
    return 2;
  }
  const std::string word = argc > 1 ? argv[1] : "";
  std::ifstream script(dir + "/" + word + ".script");
  if (!script) script.open(dir + "/default.script");
  std::string line;
  while (std::getline(script, line)) {
    const size_t space = line.find(' ');
    const std::string op = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (op == "out") {
      put(1, arg + "\n");
    } else if (op == "err") {
      put(2, arg + "\n");
    } else if (op == "bytes") {
      std::string raw;
      for (size_t i = 0; i + 1 < arg.size(); i += 2) raw += static_cast<char>(std::stoi(arg.substr(i, 2), nullptr, 16));
      put(1, raw);
    } else if (op == "file") {
      std::ifstream in(arg, std::ios::binary);
      put(1, readAll(in));
    } else if (op == "stdin") {
      put(1, input);
    } else if (op == "env") {
      const char* value = std::getenv(arg.c_str());
      put(1, std::string(value ? value : "<unset>") + "\n");
    } else if (op == "wait") {
      while (!exists(arg)) {
        if (!exists(dir)) return 99;  // the test ended without letting it go on
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (op == "ignore-term") {
      ::signal(SIGTERM, SIG_IGN);
    } else if (op == "hang") {
      while (exists(dir)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return 99;
    } else if (op == "touch") {
      std::ofstream{arg};
    } else if (op == "exit") {
      return std::stoi(arg);
    } else if (op == "exit-if") {
      const size_t gap = arg.rfind(' ');
      for (int i = 1; i < argc; ++i) {
        if (arg.substr(0, gap) == argv[i]) return std::stoi(arg.substr(gap + 1));
      }
    }
  }
  return 0;
}
