#include <malloc.h>

#include "engine/cli/frame.h"

int main(int argc, char** argv) {
  // glibc gives the top of the heap back to the system whenever 128 KiB lie
  // free there. A long loop of small transactions (a drive check dropping
  // 950,000 lost copies in thousand-row commits) then grew and trimmed the
  // heap several times per row: 9 million page faults, 289 s instead of 68 s.
  // What the engine frees is given back once 64 MiB lie free.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return qf::cli::start(argc, argv);
}
