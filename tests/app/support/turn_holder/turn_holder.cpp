// Holds a file's writers' turn for a test, as another copy of the reader
// saving it would: takes the turn of the file named by its argument, prints
// "held" once it has it, and lets go when its standard input ends or gives a
// line. Exit status 1 when the turn could not be had.
//   turn_holder FILE
#include <cstdio>
#include <string>

#include "engine/runtime/file_turn.h"
#include "engine/runtime/path.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: turn_holder FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  std::uint32_t n = 0;
  std::u16string wide(kPathMax + 1, u'\0');
  if (Path_Utf8ToUtf16(path.data(), static_cast<std::uint32_t>(path.size()), wide.data(),
                       static_cast<std::uint32_t>(wide.size()), &n) != kOk) {
    std::fprintf(stderr, "turn_holder: %s: not a path\n", argv[1]);
    return 1;
  }
  wide.resize(n);
  FileTurn turn;
  const StatusCode taken = FileTurn_Take(wide.c_str(), &turn);
  if (taken != kOk) {
    std::fprintf(stderr, "turn_holder: %s: the turn could not be had (%d)\n", argv[1],
                 static_cast<int>(taken));
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  FileTurn_Release(&turn);
  return 0;
}
