// One save of a file as a reader makes it, for the writers' turn tests.
#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/stream.h"
#include "tests/support/wide_text.h"

// One save of the book as a reader makes it: its turn taken, the book
// opened, marked, read, and replaced with its text and a line more. The
// status of the turn or the replacement.
inline StatusCode SaveLine(const std::string& path, const std::string& line) {
  std::u16string name = U16(path);
  FileTurnHeld turn;
  if (const StatusCode taken = FileTurn_Take(name.c_str(), turn.get()); taken != kOk) return taken;
  EngineObject* stream = nullptr;
  if (OpsOf<FileSysOps>(g_FileSysModule)
          .open(g_FileSysModule, name.data(), 0, kFileOpenRead, &stream) != kOk)
    return kFailed;
  FileSysMark mark;
  std::uint32_t size = 0;
  std::string text;
  StatusCode s = FileSys_MarkStream(stream, &mark);
  if (s == kOk) s = StreamOf(stream).getSize(stream, &size);
  text.resize(size);
  if (s == kOk && size != 0) s = Stream_ReadExact(stream, 0, text.data(), size);
  text += line + "\n";
  if (s == kOk)
    s = FileSys_ReplaceStreamFile(stream, &mark, text.data(),
                                  static_cast<std::uint32_t>(text.size()));
  (void)StreamOf(stream).close(stream);
  return s;
}

// The lines of a text, in any order.
inline std::multiset<std::string> LinesOf(const std::string& text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.insert(line);
  return lines;
}

// The lines "w<w>-<k>" that `writers` writers appending `count` lines each
// leave, in any order.
inline std::multiset<std::string> WritersLines(int writers, int count) {
  std::multiset<std::string> lines;
  for (int w = 0; w < writers; ++w)
    for (int k = 0; k < count; ++k)
      lines.insert("w" + std::to_string(w) + "-" + std::to_string(k));
  return lines;
}
