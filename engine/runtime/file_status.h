// The status codes of the file-system service (file_sys.h) and of the
// writers' turns below it (file_turn.h), and the length of a run tag (its
// layout in file_sys.h): apart, so that the modules below the service use
// them without seeing it.
#pragma once

#include <cstdint>

#include "engine/runtime/core.h"

// Facility 0x008.
constexpr StatusCode kFileSysPathTooLong = MakeFailure(Facility::FileSys, 0x01);
constexpr StatusCode kFileSysNameBufferTooShort = MakeFailure(Facility::FileSys, 0x02);
constexpr StatusCode kFileSysNoTempFolder = MakeFailure(Facility::FileSys, 0x03);
constexpr StatusCode kFileSysNoTempName = MakeFailure(Facility::FileSys, 0x04);
constexpr StatusCode kFileSysNoFileTime = MakeFailure(Facility::FileSys, 0x05);
constexpr StatusCode kFileSysNoFileSize = MakeFailure(Facility::FileSys, 0x06);
constexpr StatusCode kFileSysTargetExists = MakeFailure(Facility::FileSys, 0x08);
constexpr StatusCode kFileSysNotAFolder = MakeFailure(Facility::FileSys, 0x09);
constexpr StatusCode kFileSysCannotCreateFolder = MakeFailure(Facility::FileSys, 0x0A);
constexpr StatusCode kFileSysCannotExamine = MakeFailure(Facility::FileSys, 0x0B);
constexpr StatusCode kFileSysNotFound = MakeFailure(Facility::FileSys, 0x0C);
constexpr StatusCode kFileSysAccessDenied = MakeFailure(Facility::FileSys, 0x0D);
constexpr StatusCode kFileSysListPathTooLong = MakeFailure(Facility::FileSys, 0x0E);
constexpr StatusCode kFileSysNoMoreFiles = MakeFailure(Facility::FileSys, 0x0F);
constexpr StatusCode kFileSysNoPath = MakeFailure(Facility::FileSys, 0x10);
// The file at a stream's path is no longer the file the stream was marked on
// (replaced by another writer, or changed in size): see FileSys_ReplaceStreamFile.
constexpr StatusCode kFileSysChanged = MakeFailure(Facility::FileSys, 0x11);
// Another writer held its turn on the file for the wait limit without
// showing any progress (see file_turn.h): nothing was written.
constexpr StatusCode kFileSysBusy = MakeFailure(Facility::FileSys, 0x12);
// The file a stream was marked on is no longer at its path (renamed or
// deleted since): nothing was written, and the old name was not made again.
constexpr StatusCode kFileSysGone = MakeFailure(Facility::FileSys, 0x13);
// The wait for a writers' turn was ended by the one waiting (its wait hook):
// nothing was written.
constexpr StatusCode kFileSysCancelled = MakeFailure(Facility::FileSys, 0x14);
// The folder of the file cannot hold the writers' turn (read-only, full,
// another writer's lock file that this user may not open): nothing was
// written. FileTurn_LastError tells the system's reason,
// FileTurn_LastObstacle the lock file in the way and its owner.
constexpr StatusCode kFileSysNoTurn = MakeFailure(Facility::FileSys, 0x15);

constexpr std::uint32_t kFileSysRunTagLength = 52;
