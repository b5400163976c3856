// Why a change was not stored, and what the user is told about it: the one
// place where a failed store (a bookmark, the local settings, an annotation,
// the settings file) is turned into its message from the string table.
//
// A store captures what failed as it fails (Store_Failure: the status and the
// system's reason the engine kept for it), lets go of every turn it held, and
// only then tells the user (Store_Message): no turn is held while a message
// is on show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/runtime/core.h"

// The front end's own refusals, beside the engine's status codes (a facility
// no engine module uses).
namespace StoreFacility {
constexpr std::uint32_t kFrontEnd = 0x7F0;
}  // namespace StoreFacility
// A bookmark of a kind the document cannot keep (a Document bookmark in a
// plain text file, a Global one in a Palm Doc); StoreFailure::what names the
// kind.
constexpr StatusCode kStoreKindNotKept = MakeFailure(StoreFacility::kFrontEnd, 0x01);
// A Local bookmark where the document keeps no local settings.
constexpr StatusCode kStoreNoLocalSettings = MakeFailure(StoreFacility::kFrontEnd, 0x02);
// The settings file: its folder could not be made; it cannot be read (the
// system's reason, or none for a file that is not a settings file); it is
// damaged; no working copy could be made; the new contents did not reach
// the disk whole.
constexpr StatusCode kStoreFolderNotMade = MakeFailure(StoreFacility::kFrontEnd, 0x03);
constexpr StatusCode kStoreUnreadable = MakeFailure(StoreFacility::kFrontEnd, 0x04);
constexpr StatusCode kStoreDamaged = MakeFailure(StoreFacility::kFrontEnd, 0x05);
constexpr StatusCode kStoreNoWorkingCopy = MakeFailure(StoreFacility::kFrontEnd, 0x06);
constexpr StatusCode kStoreNotWrittenWhole = MakeFailure(StoreFacility::kFrontEnd, 0x07);

// What a store was to change.
enum class StoreTarget {
  kDocument,      // bookmarks kept in the document file
  kSettings,      // the document's local settings (reading state, Local bookmarks)
  kAnnotations,   // the annotations file
  kSettingsFile,  // the program's settings file (preferences, recent files)
};

struct StoreFailure {
  StatusCode status = kOk;
  int systemError = 0;  // the system's reason (an errno value); 0 for none
  std::string file;     // the file not written, UTF-8
  std::string what;     // kStoreKindNotKept: the kind's name
  // kFileSysNoTurn: another writer's lock file in the way (UTF-8) and its
  // owner's name; empty for none.
  std::string lockFile;
  std::string lockOwner;
};

// A failed store's status with the system's reason the engine kept for it on
// this thread: FileTurn_LastError for a turn that could not be had
// (kFileSysNoTurn), with the lock file in the way (FileTurn_LastObstacle);
// with `replaced`, FileSys_LastReplaceError for a
// replacement that failed. Taken as the store fails, before anything else
// runs on the thread.
StoreFailure Store_Failure(StatusCode status, const std::string& file, bool replaced = false);

// A message of the string table and its %s, in order.
struct StoreMessage {
  std::uint32_t id = 0;
  std::vector<std::string> arguments;
};

// What the user is told of a failed store into target.
StoreMessage Store_Message(StoreTarget target, const StoreFailure& failure);
// Why it failed, as a clause of a message ("it is damaged ...", the system's
// words for its error); never empty.
std::string Store_Reason(const StoreFailure& failure);
// The folder that holds a file (its path up to the last '/').
std::string Store_Folder(const std::string& file);
