/*
 * Records why a store failed and turns that record into the user's message. Store_Failure copies
 * the status and file name. It also takes the system error the engine kept for the thread, and for
 * a refused turn the lock file in the way and its owner. Store_Message chooses a message by target
 * and status; for the general messages Store_Reason supplies the clause, naming the folder through
 * Store_Folder when no lock file is known.
 */
#include "app/core/store_failure.h"

#include <pwd.h>

#include <cerrno>
#include <cstring>

#include "app/core/strings.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/path.h"
#include "engine/stores/annot_store.h"

StoreFailure Store_Failure(StatusCode status, const std::string& file, bool replaced) {
  StoreFailure failure;
  failure.status = status;
  failure.file = file;
  if (status == kFileSysNoTurn) {
    failure.systemError = FileTurn_LastError();
    FileTurnObstacle obstacle;
    // Three bytes for each UTF-16 unit, the most UTF-8 needs for one unit.
    char path[kPathBufferSize * 3] = {};
    std::uint32_t bytes = 0;
    // The lock file is recorded only when an obstacle is reported and its path converts; otherwise
    // lockFile and lockOwner stay empty and Store_Reason names the folder instead.
    if (FileTurn_LastObstacle(&obstacle) &&
        Path_Utf16ToUtf8(obstacle.path, Path_Length(obstacle.path, kPathBufferSize), path,
                         sizeof path, &bytes) == kOk) {
      failure.lockFile.assign(path, bytes);
      const passwd* owner = getpwuid(obstacle.owner);
      // A uid with no password entry is shown by its number.
      failure.lockOwner = owner != nullptr ? owner->pw_name : std::to_string(obstacle.owner);
    }
  } else if (replaced) {
    // Asked for only when the caller says a replacement was tried; any other status keeps
    // systemError at 0.
    failure.systemError = FileSys_LastReplaceError();
  }
  return failure;
}

std::string Store_Folder(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  // E.g. "/a/b.txt" gives "/a", "/b.txt" gives "/", and "b.txt" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string Store_Reason(const StoreFailure& f) {
  const StatusCode s = f.status;
  if (s == kFileSysNoTurn) {
    // A turn refused for no reason the system gave is a folder that holds
    // no locks.
    const int err = f.systemError != 0 ? f.systemError : ENOLCK;
    if (!f.lockFile.empty())
      return Resource_Fill(StringId::ReasonTurnObstacle,
                           {f.lockFile, f.lockOwner, std::strerror(err)});
    return Resource_Fill(StringId::ReasonNoTurn, {Store_Folder(f.file), std::strerror(err)});
  }
  if (s == kStoreUnreadable) {
    return f.systemError != 0
               ? Resource_Fill(StringId::ReasonUnreadable, {std::strerror(f.systemError)})
               : Resource_String(StringId::ReasonNotSettingsFile);
  }
  // A status not listed here keeps clause 0, and the reason is then built from the system error
  // alone.
  std::uint32_t clause = 0;
  if (s == kFileSysBusy) clause = StringId::ReasonBusy;
  if (s == kFileSysCancelled) clause = StringId::ReasonCancelled;
  if (s == kFileSysGone) clause = StringId::ReasonGone;
  if (s == kFileSysChanged) clause = StringId::ReasonReplaced;
  if (s == kStoreFolderNotMade) clause = StringId::ReasonFolderNotMade;
  if (s == kStoreDamaged) clause = StringId::ReasonDamaged;
  if (s == kStoreNoWorkingCopy) clause = StringId::ReasonNoWorkingCopy;
  if (s == kStoreNotWrittenWhole) clause = StringId::ReasonNotWrittenWhole;
  std::string reason = clause != 0 ? Resource_String(clause) : std::string();
  // The system's own words, after the clause where there is one.
  int err = f.systemError;
  // Access denied and out of memory get a standard errno when the engine kept none, so strerror
  // still has words for them.
  if (err == 0 && s == kFileSysAccessDenied) err = EACCES;
  if (err == 0 && s == kOutOfMemory) err = ENOMEM;
  // E.g. kFileSysGone with systemError ENOENT gives "it was moved or deleted: " followed by the
  // strerror text.
  if (err != 0) return reason.empty() ? std::strerror(err) : reason + ": " + std::strerror(err);
  // With neither a clause nor an error, a general clause is used, so the result is never empty.
  return reason.empty() ? Resource_String(StringId::ReasonNotWritable) : reason;
}

StoreMessage Store_Message(StoreTarget target, const StoreFailure& f) {
  const StatusCode s = f.status;
  // Told the same way whatever the file.
  if (s == kFileSysBusy) return {StringId::FileKeptBusy, {f.file}};
  if (s == kFileSysCancelled) return {StringId::ChangeCancelled, {f.file}};
  if (s == kStoreKindNotKept) return {StringId::BookmarkKindNotKept, {f.what}};
  if (s == kStoreNoLocalSettings) return {StringId::NoLocalSettings, {}};
  // Only the document target has messages of its own for gone, replaced and read-only files;
  // settings and the settings file always wrap Store_Reason.
  switch (target) {
    case StoreTarget::kDocument:
      if (s == kFileSysGone) return {StringId::DocumentMovedOrDeleted, {}};
      if (s == kFileSysChanged) return {StringId::DocumentReplaced, {f.file}};
      if (s == kFileSysAccessDenied) return {StringId::ReadOnlyDocument, {}};
      return {StringId::DocumentNotWritten, {f.file, Store_Reason(f)}};
    case StoreTarget::kSettings:
      return {StringId::SettingsNotStored, {f.file, Store_Reason(f)}};
    case StoreTarget::kAnnotations:
      if (s == kAnnotStoreReadOnly) return {StringId::AnnotationsFileReadOnly, {f.file}};
      // A refused turn on the annotations file is told as a file not written, with a reason naming
      // the lock file or folder; any other annotations failure gets a message with no arguments.
      if (s == kFileSysNoTurn) return {StringId::DocumentNotWritten, {f.file, Store_Reason(f)}};
      return {StringId::AnnotationNotStored, {}};
    case StoreTarget::kSettingsFile:
      return {StringId::PreferencesNotSaved, {f.file, Store_Reason(f)}};
  }
  // Reached only for a target value outside the enumerators.
  return {StringId::DocumentNotWritten, {f.file, Store_Reason(f)}};
}
