// quietframe-manual VERSION FILE: writes the manual page quietframe-native(1)
// of that version into FILE. Run by the build; not installed.
#include <fstream>
#include <iostream>

#include "engine/cli/manual_page.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quietframe-manual VERSION FILE\n";
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << qf::cli::manualPage(argv[1]);
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
