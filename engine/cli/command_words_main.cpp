// quietframe-command-words FILE: writes every command word of the command
// table into FILE, one a line, for the application's stand-in engine, which
// refuses the words the engine does not know. Run by the build; not installed.
#include <fstream>
#include <iostream>
#include <set>
#include <string_view>

#include "engine/cli/command_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quietframe-command-words FILE\n";
    return 2;
  }
  std::set<std::string_view> words;
  for (const qf::cli::CommandRow& row : qf::cli::commandTable()) words.insert(row.words.begin(), row.words.end());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (std::string_view word : words) out << word << '\n';
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
