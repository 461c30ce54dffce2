// A program with a deliberate fault, built only with the sanitizers on: its
// run shows that the build catches such faults and stops at them.
//
//   memory_faults address     reads past the end of a heap block
//   memory_faults undefined   overflows a signed integer
//
// After the fault it prints "went on after the fault" and exits 0, which
// a sanitized build never lets it reach.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// volatile: the compiler may not fold the faults away.
volatile int index = 8;

// Left to AddressSanitizer alone (UBSan's object-size check would see it
// first).
__attribute__((no_sanitize("undefined"))) void readPastTheEnd() {
  char* block = static_cast<char*>(std::malloc(8));
  std::memset(block, 'x', 8);
  std::printf("%d\n", block[index]);
  std::free(block);
}

void overflow() {
  volatile int big = 2147483647;
  std::printf("%d\n", big + index);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fault = argc > 1 ? argv[1] : "";
  if (fault == "address") {
    readPastTheEnd();
  } else if (fault == "undefined") {
    overflow();
  } else {
    std::fprintf(stderr, "usage: memory_faults address|undefined\n");
    return 2;
  }
  std::printf("went on after the fault\n");
  return 0;
}
