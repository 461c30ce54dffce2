// ReadAhead: asks the kernel to start reading parts of a source file into the
// page cache, without waiting, so that the importer's own reads (the quick
// key, the copy) find them there and a card's reads queue up together
// instead of one small read at a time. Failures are ignored: the reads that
// follow only come slower. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace qf::ReadAhead {

// The parts the quick key reads: the head and, for a large file, the tail.
void keyParts(const std::string& path, int64_t size);

// The whole file.
void whole(const std::string& path, int64_t size);

}  // namespace qf::ReadAhead
