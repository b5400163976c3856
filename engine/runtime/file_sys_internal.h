// The file-system service's helpers that the writers' turns use (not for
// other callers).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/runtime/core.h"
#include "engine/runtime/file_turn_internal.h"
#include "engine/runtime/path.h"

// This process's run tag (kFileSysRunTagLength digits and a NUL; see
// file_sys.h) in out; false when the run cannot be told (out then holds a tag
// that is never judged ended).
bool FileSys_OwnRunTag(char (&out)[53]) noexcept;
// Whether the run a tag names has provably ended, as this process sees it.
bool FileSys_RunEnded(std::string_view tag) noexcept;

// Notes folder in this run's record before a file of ours that a killed run
// would leave (a copy, a turn's lock file) is made there, so that the next
// start sweeps it. Best effort.
void FileSys_NoteFolder(const char* folder) noexcept;

// An engine path of at most kPathMax units in its system form.
StatusCode FileSys_ToNative(const char16_t* path, NativePath* out) noexcept;
