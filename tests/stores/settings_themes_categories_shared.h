// What the tests of copies sharing the theme file and the categories use:
// processes that start their changes together (child_watchdog.h), and names
// numbered by process and round.
#pragma once

#include <string>

#include "tests/support/child_watchdog.h"
#include "tests/support/wide_text.h"

// "prefix-a" or "prefix-a-b".
inline std::u16string NumberedName(const char* prefix, int a, int b = -1) {
  std::string text = std::string(prefix) + "-" + std::to_string(a);
  if (b >= 0) text += "-" + std::to_string(b);
  return U16(text);
}
