// Runs of this program and their records, below both the file-system service
// and the writers' turns (not for other callers): the run tag that names a
// run (its layout and what proves a run ended are in file_sys.h), this
// process's own run, the user's private temporary folder, and the record in
// it of the folders in which a run made files that a killed run would leave.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/runtime/core.h"
#include "engine/runtime/file_status.h"
#include "engine/runtime/sys_helpers.h"

constexpr std::size_t kRunTagLength = kFileSysRunTagLength;

// A run as its tag names it.
struct RunId {
  std::uint64_t machine;
  std::uint64_t boot;
  std::uint32_t pidNamespace;
  std::uint32_t pid;
  std::uint64_t start;
};
using RunTag = std::array<char, kRunTagLength + 1>;

// The private temporary folder of this user ("kelpo-<uid>" under $TMPDIR, else
// /tmp), made when missing; kFileSysNoTempFolder when it cannot be had.
StatusCode Run_TempFolder(Bytes* folder) noexcept;
// This process's run and its tag (a tag that is never judged ended when the
// run cannot be told, and then false). Either out may be null.
bool Run_Own(RunId* run, RunTag* tag) noexcept;
// The run a tag names; false for text that does not read as a tag.
bool Run_ParseTag(std::string_view text, RunId* run) noexcept;
// Whether the run of tag has provably ended, as this process (self) sees it.
bool Run_TagEnded(std::string_view tag, const RunId& self) noexcept;
// Whether the run of tag has provably ended, as this process sees it.
bool Run_Ended(std::string_view tag) noexcept;
// For tests: this process's run is the one tag names (null: the kernel's).
StatusCode Run_SetOwn(const char* tag) noexcept;
// The record of the run of tag in the temporary folder temp.
bool Run_RecordName(const Bytes& temp, std::string_view tag, Bytes* out) noexcept;
// The tag in a record's name, or empty.
std::string_view Run_RecordTag(std::string_view name) noexcept;
// Adds folder to this run's record before a file that a killed run would
// leave (a named copy, a turn's lock file) is made in it, so that the next
// start sweeps it. Best effort.
void Run_NoteFolder(const char* folder) noexcept;
