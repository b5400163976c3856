/*
 * Fills the engine's global module table with the addresses of static module objects, in five
 * grouped steps that Core_RegisterAllModules runs in sequence and abandons at the first failing
 * status. The host's device pointer is kept in a file-local variable and copied into the table
 * only by the built-in step, so the host must hand it in before that step runs.
 * Core_SweepDeadCopies is separate housekeeping that runs on the file-system module after
 * registration.
 */
#include "engine/startup/engine_start.h"

#include "engine/codecs/deflate.h"
#include "engine/codecs/gzip.h"
#include "engine/codecs/huffman.h"
#include "engine/codecs/inflate.h"
#include "engine/codecs/zip.h"
#include "engine/formats/native_doc.h"
#include "engine/formats/palm_doc.h"
#include "engine/formats/razo_doc.h"
#include "engine/formats/text_doc.h"
#include "engine/formats/text_search.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/block_file.h"
#include "engine/runtime/charset_name.h"
#include "engine/runtime/checksum.h"
#include "engine/runtime/date.h"
#include "engine/runtime/db_copy.h"
#include "engine/runtime/db_file.h"
#include "engine/runtime/dict.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/mem_stream.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/str.h"
#include "engine/runtime/sync.h"
#include "engine/runtime/text_conv.h"
#include "engine/runtime/thread.h"
#include "engine/runtime/url.h"
#include "engine/stores/settings_store.h"
#include "engine/utilities/base64.h"
#include "engine/utilities/index_cursor.h"
#include "engine/utilities/md5.h"
#include "engine/utilities/mime.h"
#include "engine/utilities/pattern.h"
#include "engine/utilities/record_index.h"
#include "engine/utilities/record_list.h"
#include "engine/utilities/record_store.h"
#include "engine/utilities/repeat_rule.h"
#include "engine/utilities/scrambler.h"
#include "engine/utilities/sort.h"
#include "engine/utilities/tree.h"
#include "engine/view/text_view.h"

namespace {

// Starts null and is changed only by Core_SetHostDeviceModule. It is read only when
// Core_RegisterBuiltinModules runs, so a later hand-over does not reach the table until that step
// runs again.
EngineObject* g_hostDevice = nullptr;

}  // namespace

void Core_SetHostDeviceModule(EngineObject* device) noexcept {
  g_hostDevice = device;
}

// Each call stores its modules in the order of the start-up sequence. Modules
// that are not built yet keep their entries null.
StatusCode Core_RegisterBaseModules() noexcept {
  g_AllocatorModule = &AllocatorModule;
  g_ThreadModule = &ThreadModule;
  g_SyncModule = &SyncModule;
  g_DateModule = &DateModule;
  g_FileSysModule = &FileSysModule;
  g_MemStreamModule = &MemStreamModule;
  g_StringModule = &StringModule;
  g_UrlModule = &UrlModule;
  g_BlockFileModule = &BlockFileModule;
  g_RecordStoreModule = &RecordStoreModule;
  g_Base64Module = &Base64Module;
  g_ChecksumModule = &ChecksumModule;
  g_Md5Module = &Md5Module;
  g_ScramblerModule = &ScramblerModule;
  g_RecordListModule = &RecordListModule;
  g_IndexCursorModule = &IndexCursorModule;
  g_RecordIndexModule = &RecordIndexModule;
  g_MimeModule = &MimeModule;
  g_SortModule = &SortModule;
  g_PatternModule = &PatternModule;
  g_RepeatRuleModule = &RepeatRuleModule;
  g_DictModule = &DictModule;
  g_TreeModule = &TreeModule;
  return kOk;
}

StatusCode Core_RegisterCompressionModules() noexcept {
  g_DeflateModule = &DeflateModule;
  g_InflateModule = &InflateModule;
  g_ZipModule = &ZipModule;
  g_HuffEncoderModule = &HuffEncoderModule;
  g_HuffDecoderModule = &HuffDecoderModule;
  g_GzipModule = &GzipModule;
  return kOk;
}

StatusCode Core_RegisterTextModules() noexcept {
  g_CharsetNameModule = &CharsetNameModule;
  g_TextConvModule = &TextConvModule;
  return kOk;
}

// The output device is the host's (see Core_SetHostDeviceModule). The open
// pipeline probes the document handlers in its own fixed order, the native
// handler first (DocOpen_ProbeOrder).
StatusCode Core_RegisterBuiltinModules() noexcept {
  // Copies the pointer as it is now. If no device was handed in, the table entry stays null.
  g_WinDeviceModule = g_hostDevice;
  g_TextDocModule = &TextDocModule;
  g_PalmDocModule = &PalmDocModule;
  g_RaZoDocModule = &RaZoDocModule;
  g_NativeDocModule = &NativeDocModule;
  g_TextSearchModule = &TextSearchModule;
  g_TextViewModule = &TextViewModule;
  g_SettingsModule = &SettingsModule;
  return kOk;
}

StatusCode Core_RegisterDbFileModules() noexcept {
  g_DbFileModule = &DbFileModule;
  g_DbCopyModule = &DbCopyModule;
  return kOk;
}

StatusCode Core_RegisterAllModules() noexcept {
  // Each step is a noexcept function returning StatusCode. Listing them in the braced list fixes
  // their order.
  for (StatusCode (*step)() noexcept :
       {Core_RegisterBaseModules, Core_RegisterCompressionModules, Core_RegisterTextModules,
        Core_RegisterBuiltinModules, Core_RegisterDbFileModules}) {
    // A failing step ends the run with its own code, and later groups stay unregistered. Every
    // step shown returns kOk, so in practice all five run and the loop falls through.
    if (const StatusCode s = step(); IsFailure(s)) return s;
  }
  return kOk;
}

// The module objects are static and the table entries are left pointing at them. Registering again
// afterwards rewrites the same addresses.
StatusCode Core_UnregisterModules() noexcept {
  return kOk;
}

StatusCode Core_SweepDeadCopies() noexcept {
  // The settings folders are swept even when no record of a run names them
  // (a temporary folder emptied since).
  (void)Settings_SweepLeftoverCopies();  // 0
  // Only this call's status reaches the caller; the settings sweep's status was dropped above. It
  // is given the static FileSysModule directly, not the table entry.
  return FileSys_DeleteTempFiles(&FileSysModule);
}
