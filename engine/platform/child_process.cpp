#include "engine/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include "engine/platform/notifier.h"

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
  // The child starts clean, in its own process group so that a time-out can
  // kill whatever it started too.
  auto pid = spawnProgramWith(argv, pipeFds[1], true, error);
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
