/*
 * Forks and executes programs in two ways. runProcess collects both outputs through pipes and
 * reaps the child before it returns, while startProcess sends output to files and hands back a pid
 * that waitProcess must reap later. Both children go through execChild, and both waits turn the
 * kernel's wait status into one number with decode.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qf::testing {
namespace {

// Runs in the forked child and never returns. It leaves through _exit, so the test's exit handlers
// and buffered output are not run a second time. Status 127 stands for a folder that could not be
// entered as well as for a failed exec.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  // Set before execvp, so a PATH given here also decides where the program is found.
  for (const auto& [k, v] : opts.env) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(127);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

using Clock = std::chrono::steady_clock;

std::string killedLine(const std::string& what, std::chrono::seconds deadline) {
  return "[run_process] " + what + " was still running after " + std::to_string(deadline.count()) +
         " s and was killed\n";
}

// A program ended by SIGKILL, signal 9, gives 137.
int decode(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  int in[2], out[2], err[2];
  // The dup2 copies on 0, 1 and 2 stay open across exec, while these originals close. Otherwise
  // the child would hold the write end of its own input, and a program like cat would never see it
  // end.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    execChild(argv, opts);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!opts.input.empty()) {
    ssize_t ignored = ::write(in[1], opts.input.data(), opts.input.size());
    (void)ignored;
  }
  ::close(in[1]);
  ProcessResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  auto until = Clock::now() + opts.deadline;
  bool killed = false;
  int st = 0;
  bool reaped = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Reached up to twice: first the program is killed or found ended and five more seconds are
    // granted, then reading stops.
    if (left.count() <= 0) {
      if (killed) break;  // a program it started still holds the pipes
      killed = true;
      const std::string what = argv.empty() ? "a program" : argv[0];
      std::string line;
      // Tells a program that is stuck from one that has ended while a descendant keeps the pipes
      // open. In the second case st already holds its real status.
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        reaped = true;  // it ended; a program it started holds its output
        line = "[run_process] a program " + what + " started still held its output after " +
               std::to_string(opts.deadline.count()) + " s; its output is read no further\n";
      } else {
        ::kill(pid, SIGKILL);
        line = killedLine(what, opts.deadline);
      }
      std::fputs(line.c_str(), stderr);
      r.err += line;
      until = Clock::now() + std::chrono::seconds(5);  // for what is left in the pipes
      continue;
    }
    // Waits at most a second at a time; a timeout or an interrupted poll goes back to the deadline
    // check.
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report only POLLHUP, and the read then returns 0 and retires it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe is still served until both have
        // ended.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (!reaped) ::waitpid(pid, &st, 0);
  r.status = decode(st);
  return r;
}

int startProcess(const std::vector<std::string>& argv, const ProcessOptions& opts,
                 const std::string& outFile, const std::string& errFile) {
  int in[2] = {-1, -1};
  if (!opts.input.empty() && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(in[0] >= 0 ? in[0] : devnull, 0);
    int o = outFile.empty() ? devnull : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = errFile.empty() ? devnull : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    execChild(argv, opts);
  }
  if (in[0] >= 0) {
    ::close(in[0]);
    ssize_t ignored = ::write(in[1], opts.input.data(), opts.input.size());  // fits the pipe
    (void)ignored;
    ::close(in[1]);
  }
  // Returned without knowing whether exec worked; a failure shows later as status 127 from
  // waitProcess.
  return pid;
}

int waitProcess(int pid, std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  int st = 0;
  while (true) {
    // Polled because waitpid takes no timeout. Asking before looking at the clock lets a program
    // that has just ended keep its own status.
    const pid_t got = ::waitpid(pid, &st, WNOHANG);
    if (got == pid) return decode(st);
    // Not a child of this process, or already reaped: there is no status to give.
    if (got < 0) return -1;
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  std::fputs(killedLine("process " + std::to_string(pid), deadline).c_str(), stderr);
  ::waitpid(pid, &st, 0);
  return decode(st);
}

}  // namespace qf::testing
