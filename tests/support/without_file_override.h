// WithoutFileOverride: while it lives, file permissions bind the calling
// thread even when it runs as root, so a test of an unreadable folder or an
// unwritable home means the same as root and as any other user. It drops the
// capabilities that pass over permissions (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH) from the thread's effective set and raises them again
// when it ends. Capabilities belong to a thread: threads started meanwhile
// keep the reduced set, threads started before keep theirs. Tests only.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qf::testing {

class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileOverride() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

  // Whether file permissions bind this thread now.
  bool permissionsBind() const { return ::geteuid() != 0 || dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace qf::testing
