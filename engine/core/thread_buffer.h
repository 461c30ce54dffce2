// ThreadBuffer: the read buffers of the loops that go through file after
// file (quick keys, whole-file digests, read-backs, copies), one per thread
// and size, allocated on the thread's first use and kept until it ends.
//
// A file costs no allocation, so no page fault and no zeroing: glibc hands a
// buffer of a few MiB to the system when it is freed and maps it afresh,
// page by page, at the next allocation, and a vector fills it with zeros
// first. The buffer's bytes are not zeroed; a reader uses only what it read.
//
// Thread safety: each thread has its own buffers. One buffer serves every
// user of its size on a thread, so a user must not hold it across a call that
// may use a buffer of the same size.
#pragma once

#include <cstddef>
#include <memory>

namespace qf::ThreadBuffer {

// The calling thread's buffer of `Size` bytes.
template <size_t Size>
char* of() {
  thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(Size);
  return buffer.get();
}

}  // namespace qf::ThreadBuffer
