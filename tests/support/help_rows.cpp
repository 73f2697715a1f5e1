// Writes the help screen's rows, from the top row, one a line, into the file named: the text the
// Python tiers check the screen against, so that it is the program's own and not a copy.
//
//   viewpost_help_rows FILE
#include <cstdio>
#include <fstream>
#include <string_view>

#include "console/key_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: viewpost_help_rows FILE\n", stderr);
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  for (const std::string_view row : viewpost::console::kKeyHelpLines)
    file << row << '\n';
  file.close();
  if (!file) {
    std::fprintf(stderr, "viewpost_help_rows: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
