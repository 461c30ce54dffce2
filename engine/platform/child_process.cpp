#include "engine/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

extern char** environ;

namespace qf::platform {
namespace {

constexpr size_t kKeptOutput = 4096;

// A descriptor that becomes readable when the child ends; -1 when the kernel
// has none (the wait then falls back to short polls).
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Reads what is waiting on `fd` without blocking; false at end of file.
bool drain(int fd, std::string& kept) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = kKeptOutput - std::min(kKeptOutput, kept.size());
      kept.append(buf, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

ChildOutcome ended(int status, std::string output) {
  ChildOutcome out;
  out.errorOutput = std::move(output);
  if (WIFEXITED(status)) {
    out.end = ChildOutcome::End::Exited;
    out.code = WEXITSTATUS(status);
  } else {
    out.end = ChildOutcome::End::Signalled;
    out.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return out;
}

std::optional<pid_t> start(const std::vector<std::string>& argv, int errorWrite, int& error) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if ((error = posix_spawnattr_init(&attr)) != 0) return std::nullopt;
  if ((error = posix_spawn_file_actions_init(&actions)) != 0) {
    posix_spawnattr_destroy(&attr);
    return std::nullopt;
  }
  // The engine blocks SIGINT and SIGTERM in its threads and may ignore
  // SIGPIPE; the child starts clean, in its own process group so that a
  // time-out can kill whatever it started too.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  error = posix_spawnattr_setsigmask(&attr, &empty);
  if (!error) error = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (!error) error = posix_spawnattr_setpgroup(&attr, 0);
  if (!error) {
    error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                POSIX_SPAWN_SETPGROUP);
  }
  if (!error) error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!error) error = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!error) error = posix_spawn_file_actions_adddup2(&actions, errorWrite, 2);

  pid_t pid = -1;
  if (!error) error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error) return std::nullopt;
  return pid;
}

}  // namespace

ChildOutcome runChild(const std::vector<std::string>& argv,
                      std::chrono::steady_clock::time_point deadline) {
  ChildOutcome out;
  if (argv.empty()) {
    out.code = EINVAL;
    return out;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    out.code = errno;
    return out;
  }
  int error = 0;
  auto pid = start(argv, pipeFds[1], error);
  ::close(pipeFds[1]);
  if (!pid) {
    ::close(pipeFds[0]);
    out.code = error;
    return out;
  }
  int readFd = pipeFds[0];
  ::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);
  int pidFd = openPidFd(*pid);

  std::string output;
  bool pipeOpen = true;
  int status = 0;
  bool lost = false;  // reaped elsewhere: how it ended is unknown
  for (;;) {
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) break;
    if (done < 0 && errno != EINTR) {
      lost = true;
      break;
    }

    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::kill(-*pid, SIGKILL);
      ::kill(*pid, SIGKILL);
      while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (pipeOpen) drain(readFd, output);
      if (pidFd >= 0) ::close(pidFd);
      ::close(readFd);
      out.end = ChildOutcome::End::TimedOut;
      out.code = SIGKILL;
      out.errorOutput = std::move(output);
      return out;
    }

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    struct pollfd fds[2];
    nfds_t count = 0;
    if (pipeOpen) fds[count++] = {readFd, POLLIN, 0};
    if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
    // Without a pid descriptor the child's end is noticed on the next round.
    int wait = pidFd >= 0 ? static_cast<int>(std::min<long long>(left, 60'000))
                          : static_cast<int>(std::min<long long>(left, 20));
    if (count == 0) {
      ::poll(nullptr, 0, wait);
    } else if (::poll(fds, count, wait) > 0 && pipeOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      pipeOpen = drain(readFd, output);
    }
  }
  // The child has ended; take what is left in the pipe (a grandchild may
  // still hold it open, so do not wait for its end).
  if (pipeOpen) drain(readFd, output);
  if (pidFd >= 0) ::close(pidFd);
  ::close(readFd);
  if (lost) {
    out.end = ChildOutcome::End::Exited;
    out.code = -1;
    out.errorOutput = std::move(output);
    return out;
  }
  return ended(status, std::move(output));
}

}  // namespace qf::platform
