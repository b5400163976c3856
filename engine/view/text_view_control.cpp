// The host's control commands (positions, the reading state, text export,
// the charset, the drop-down list, snapshots, the selection's text, the
// print range) and the position-list commands: the handler's bookmark
// lists, the user's list in the settings database, the saved position and
// a page excerpt for naming a bookmark.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/formats/doc_charset.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/stream.h"
#include "engine/runtime/text_conv.h"
#include "engine/view/text_view_internal.h"

namespace {

// Returns the handler's operations table; every caller in this file checks that v.handler is
// non-null before calling it.
const DocHandlerOps& Doc(const TextView& v) {
  return DocOpsOf(v.handler);
}

// Copies the value into io byte by byte, so io need not be aligned for T. A null io gives
// kNullOutPointer instead of a write, so every query control reports a missing out-pointer the
// same way.
template <class T>
StatusCode Put(void* io, T value) {
  if (io == nullptr) return kNullOutPointer;
  std::memcpy(io, &value, sizeof value);
  return kOk;
}

// Reads a T from io byte by byte, so io need not be aligned. There is no null check here: each
// caller tests io first.
template <class T>
T Get(const void* io) {
  T value{};
  std::memcpy(&value, io, sizeof value);
  return value;
}

// The most text asked of the handler in one getText call. It also sizes PageExcerpt's stack
// buffers.
constexpr std::uint32_t kTextWindow = 4096;
// The charset number used when the argument, the document and the locale all give none.
// PageExcerpt also uses it when the view has no charset yet.
constexpr std::uint32_t kWindows1252 = 2252;
// The length reported as the longest name for the user's list (list 2).
constexpr std::uint16_t kUserListLongestName = 31;

// Writes n bytes, a short write being a failure.
StatusCode WriteAll(EngineObject* stream, const void* bytes, std::uint32_t n) {
  // A zero-length run returns before the stream is touched, so adjacent line feeds cost no empty
  // writes.
  if (n == 0) return kOk;
  std::uint32_t written = 0;
  // A write that takes fewer than n bytes becomes kFailed, because the caller has no way to resume
  // from the middle of a run.
  const StatusCode s = StreamOf(stream).write(stream, bytes, n, &written);
  if (IsFailure(s)) return s;
  return written == n ? kOk : kFailed;
}

// Control 12: the whole text, each line feed written as CR LF.
StatusCode ExportText(TextView& v, EngineObject* stream) {
  // The text is pulled in windows of at most kTextWindow bytes, from offset 0 up to the document
  // end.
  if (stream == nullptr) return kNullOutPointer;
  if (v.handler == nullptr) return kViewNoContent;
  std::uint32_t end = 0;
  StatusCode s = TextView_DocumentEnd(v, &end);
  if (IsFailure(s)) return s;
  for (std::uint32_t at = 0; at < end;) {
    const std::uint8_t* text = nullptr;
    // On the way in this is the size asked for; the handler replaces it with the size it returned.
    std::uint32_t length = std::min(kTextWindow, end - at);
    s = Doc(v).getText(v.handler, at, &text, &length);
    if (IsFailure(s)) return s;
    // If nothing comes back, at would never advance and the loop would not end, so the export
    // fails instead.
    if (text == nullptr || length == 0) return kFailed;  // the text ended early
    // The handler may return more than was asked for; the clip keeps anything past the document
    // end out of the stream.
    length = std::min(length, end - at);
    // Each window is converted on its own. This works because a line feed is a single byte and
    // never spans two windows.
    if ((s = TextView_WriteExportText(stream, text, length)) != kOk) return s;
    at += length;
  }
  return kOk;
}

// Control 14.
StatusCode SetCharset(TextView& v, std::uint32_t mib) {
  // A mib of 0 means "choose one". The charset the document declares is tried first, then the
  // locale default, then kWindows1252.
  if (mib == 0 && v.handler != nullptr) {
    std::uint32_t documentMib = 0;
    if (!IsFailure(Doc(v).control(v.handler, DocControl::DocumentCharset, 0, &documentMib)))
      mib = documentMib;
  }
  if (mib == 0 && g_TextConvModule != nullptr) {
    std::uint32_t defaultMib = 0;
    if (!IsFailure(
            OpsOf<TextConvOps>(g_TextConvModule).getDefaultCharset(g_TextConvModule, &defaultMib)))
      mib = defaultMib;
    // Only the locale's default: the text may show that it is in another.
    if (mib != 0 && v.handler != nullptr) mib = DocText_DefaultCharset(v.handler, mib);
  }
  if (mib == 0) mib = kWindows1252;
  // The handler is told before the device. If the device then refuses, the handler has already
  // switched, but charsetId keeps its old value.
  if (v.handler != nullptr) {
    const StatusCode s = Doc(v).control(v.handler, DocControl::SetCharset, mib, nullptr);
    if (IsFailure(s)) return s;
  }
  if (v.device != nullptr) {
    const StatusCode s = DeviceOf(v.device).setProperty(v.device, &mib, 0, DeviceProp::Charset);
    if (IsFailure(s)) return s;
  }
  // charsetId changes only after every present party has accepted the new charset.
  v.charsetId = mib;
  return kOk;
}

// Control 28: the selected text into the caller's record.
StatusCode SelectedText(TextView& v, TextViewTextRange* r) {
  if (r == nullptr) return kNullOutPointer;
  // The anchor and caret are ordered, so a selection dragged backwards reads the same as one
  // dragged forwards. from and to are reported even when the range is empty.
  const std::uint32_t from = std::min(v.selAnchor, v.selCaret);
  const std::uint32_t to = std::max(v.selAnchor, v.selCaret);
  r->from = from;
  r->to = to;
  // For an empty selection, the caller's buffer (if there is one) gets only a terminator, and
  // capacity is set to 0.
  if (from == to) {
    if (r->buffer != nullptr) r->buffer[0] = 0;
    r->capacity = 0;
    return kOk;
  }
  if (v.handler == nullptr) return kViewNoContent;
  // capacity caps the read even when the engine allocates the buffer. Example: selection 10..25
  // with capacity 8 gives n = 8, so bytes 10..18 are read. A caller's buffer must hold capacity +
  // 1 bytes, for the terminator.
  const std::uint32_t n = std::min(to - from, r->capacity);
  std::uint8_t* buffer = r->buffer;
  bool owned = false;
  if (buffer == nullptr) {
    // A range the allocator cannot hold whole is refused, never cut short.
    if (n == 0xFFFFFFFFu) return kOutOfMemory;
    const StatusCode s = Engine_AllocArray(n + 1, &buffer);
    if (s != kOk) return s;
    owned = true;
  }
  // Only the n bytes that fit are asked for, so the handler never writes
  // past the caller's buffer.
  std::uint32_t copied = 0;
  const StatusCode s = Doc(v).readRange(v.handler, from, from + n, buffer, n, &copied);
  if (IsFailure(s)) {
    // Only a buffer allocated here is freed on failure; the caller's buffer is left alone.
    if (owned) Engine_Free(buffer);
    return s;
  }
  // Clamping copied keeps the terminator's index inside the n + 1 bytes.
  copied = std::min(copied, n);
  buffer[copied] = 0;
  // capacity is overwritten with the byte count actually copied. An allocated buffer is left in
  // r->buffer for the caller.
  r->buffer = buffer;
  r->capacity = copied;
  return kOk;
}

// Clears all three text slots of a link description. kLinkTextOwned0 << k marks the slots the
// engine allocated, and only those are freed; other pointers are just cleared. A second call finds
// no owned bits and frees nothing.
StatusCode FreeLinkTexts(TextViewLinkDescription* d) {
  if (d == nullptr) return kNullOutPointer;
  for (int k = 0; k < 3; ++k) {
    const std::uint16_t bit = static_cast<std::uint16_t>(kLinkTextOwned0 << k);
    if (d->flags & bit) Engine_Free(d->text[k]);
    d->flags &= static_cast<std::uint16_t>(~bit);
    d->text[k] = nullptr;
    d->length[k] = 0;
  }
  return kOk;
}

// Control 5: the percentage of the section above the first line.
std::uint16_t PercentAbove(const TextView& v) {
  // When there is a section with no extent (end not past start), the result is 99.
  if (v.hasSection && v.sectionEnd <= v.sectionStart) return 99;
  if (v.table.lines == nullptr || v.table.count == 0) return 0;
  // A first line above the section start counts as 0 done. Example: section 1000..3000 with the
  // first line at 1500 gives 500 * 100 / 2000 = 25.
  const std::uint64_t done =
      TextView_FirstOffset(v) - std::min(TextView_FirstOffset(v), v.sectionStart);
  return static_cast<std::uint16_t>(done * 100 / (v.sectionEnd - v.sectionStart));
}

// Control 32: the first line's place in 1/1024ths of the section.
std::int16_t FractionAbove(const TextView& v) {
  // Paginated text is measured by its vertical position instead of by offsets. Example: topY 600,
  // extraTop 88 and height 2048 give 512 * 1024 / 2048 = 256.
  if (v.flags & TextViewFlag::Paginated) {
    if (v.paginatedHeight == 0) return 0;
    const std::int64_t y = std::int64_t{v.topY} - v.table.extraTop;
    return static_cast<std::int16_t>(
        std::clamp<std::int64_t>(y * 1024 / v.paginatedHeight, 0, 1023));
  }
  // A section with no extent reads as 0.
  if (v.sectionEnd <= v.sectionStart) return 0;
  const std::uint64_t done =
      TextView_FirstOffset(v) - std::min(TextView_FirstOffset(v), v.sectionStart);
  return static_cast<std::int16_t>(
      std::min<std::uint64_t>(done * 1024 / (v.sectionEnd - v.sectionStart), 1023));
}

// Control 6: how far a line down would move (0 at the section end, where the
// next section is entered as Navigate 2 enters it).
StatusCode LineDownAmount(EngineObject* view, TextView& v, std::int16_t* out) {
  if (out == nullptr) return kNullOutPointer;
  const LineTable& t = v.table;
  // Without content, a device or laid-out lines, the result is 0 and nothing moves.
  if (v.handler == nullptr || v.device == nullptr || t.lines == nullptr || t.count == 0) {
    *out = 0;
    return kOk;
  }
  // The last laid-out line reaches the section end and the table's bottom fits within the text
  // height, so nothing is left below. A line down would have to enter the next section, and that
  // navigation is done here.
  if (TextView_EndOffset(v) >= v.sectionEnd && t.bottom <= v.textHeight) {
    *out = 0;
    return TextView_Navigate(view, TextViewNav::LineDown, 0);
  }
  // A positive overflow height is used as the amount. Otherwise the single line that follows the
  // screen is measured.
  std::int32_t amount = TextView_GetOverflowHeight(v);
  if (amount <= 0) {
    // The draw scope opens a drawing context on the device for the measurement. Finish passes the
    // measuring status through the scope's close.
    TextViewDrawScope draw(v.device, nullptr);
    if (IsFailure(draw.status())) return draw.status();
    std::uint16_t n = 0;
    std::uint32_t next = 0;
    // Measures one line from the end offset to the section end, carrying the last line's extra
    // metrics. Its height goes into amount.
    const StatusCode s = draw.Finish(
        TextView_MeasureRun(v, draw.ctx(), TextView_EndOffset(v), v.sectionEnd, 1,
                            t.lines[t.count - 1].metrics.extra, &n, &next, &amount, nullptr));
    if (IsFailure(s)) return s;
  }
  *out = static_cast<std::int16_t>(
      std::clamp<std::int32_t>(amount, 1, std::max<std::int16_t>(v.scrollStep, 1)));
  return kOk;
}

// Control 31. An open drop-down list is closed with list control 16, or an open note box with a
// pointer release, and then the marking is removed. An argument of 1, or an empty found range,
// sets TextView_Unmark's flag.
StatusCode LeaveAndUnmark(TextView& v, std::uint32_t argument) {
  if (v.mode == TextViewMode::ListOpen) {
    const StatusCode s = TextView_ListControl(v, 16, 0, nullptr);
    if (IsFailure(s)) return s;
  } else if (v.mode == TextViewMode::NoteBox) {
    // A release far outside the box closes it.
    const StatusCode s = TextView_NotePointer(v, 3, INT16_MIN, INT16_MIN);
    if (IsFailure(s)) return s;
  }
  const StatusCode s = TextView_Unmark(v, argument == 1 || v.foundStart == v.foundEnd);
  return IsFailure(s) ? s : kOk;
}

// ---------------------------------------------------------------------------
// Position lists.

constexpr std::uint16_t kUserList = 2;

// The page excerpt (0x1060): from the first laid-out line, blanks skipped,
// whole characters while they fit, tabs as spaces, up to a line break.
StatusCode PageExcerpt(TextView& v, std::uint32_t n, char* out) {
  // out must hold n + 1 bytes: used never exceeds n, and a terminator is always written at
  // out[used].
  if (out == nullptr) return kNullOutPointer;
  out[0] = 0;
  if (v.handler == nullptr) return kViewNoContent;
  // The view's charset decides how bytes group into characters, with kWindows1252 used when none
  // is set.
  const std::uint32_t mib = v.charsetId != 0 ? v.charsetId : kWindows1252;
  const TextConvOps* conv =
      g_TextConvModule != nullptr ? &OpsOf<TextConvOps>(g_TextConvModule) : nullptr;
  std::uint32_t used = 0;
  bool leading = true;
  // carry holds up to 8 bytes of a character cut off at the end of the previous window; joined
  // puts them in front of the new text.
  std::uint8_t carry[8];
  std::uint32_t carried = 0;
  std::uint32_t at = TextView_FirstOffset(v);
  std::uint8_t joined[kTextWindow + sizeof carry];
  std::uint8_t lengths[kTextWindow + sizeof carry];
  // guard caps the number of windows read.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const std::uint8_t* text = nullptr;
    std::uint32_t length = kTextWindow;
    const StatusCode s = Doc(v).getText(v.handler, at, &text, &length);
    if (IsFailure(s)) return s;
    // When the handler returns no text, the leftover carry is measured one last time, as the end
    // of the text.
    const bool last = text == nullptr || length == 0;
    length = std::min(length, kTextWindow);
    std::memcpy(joined, carry, carried);
    if (!last) std::memcpy(joined + carried, text, length);
    const std::uint32_t total = carried + (last ? 0 : length);
    if (total == 0) break;
    // Character lengths; an incomplete character at the end waits for the
    // next window (unless the text ends here).
    std::uint32_t walked = total, count = total;
    // Without a converter, if measuring fails, or if it reports more characters than bytes, every
    // byte is treated as a one-byte character.
    if (conv == nullptr ||
        IsFailure(conv->measureChars(g_TextConvModule, last ? 0u : 1u, mib, joined, &walked,
                                     lengths, &count)) ||
        count > total) {
      walked = count = total;
      std::memset(lengths, 1, total);
    }
    std::uint32_t p = 0;
    for (std::uint32_t k = 0; k < count && p < walked; ++k) {
      const std::uint32_t len = std::max<std::uint32_t>(1, lengths[k]);
      const std::uint8_t c = joined[p];
      // A line break ends the excerpt only once something has been kept; breaks before the first
      // visible character are skipped like blanks.
      if (len == 1 && (c == '\n' || c == '\r')) {
        if (!leading) {
          out[used] = 0;
          return kOk;
        }
      } else if (!(leading && len == 1 && (c == ' ' || c == '\t' || c == 0xA0))) {
        leading = false;
        // A character that would pass n ends the excerpt before it, so a multibyte character is
        // never cut. Example: n = 5, used = 4 and a 2-byte character stop the excerpt at 4 bytes.
        if (used + len > n) {
          out[used] = 0;
          return kOk;
        }
        // A tab after the leading run becomes a single space.
        if (len == 1 && c == '\t')
          out[used] = ' ';
        else
          std::memcpy(out + used, joined + p, len);
        used += len;
      }
      p += len;
    }
    if (last) break;
    // Bytes after the last whole character wait in carry. at advances only by the new text's
    // length, because the carried bytes were already counted in the previous window.
    carried = total - p;
    if (carried > sizeof carry) carried = 0;  // not a character: dropped
    std::memmove(carry, joined + p, carried);
    at += length;
  }
  out[used] = 0;
  return kOk;
}

// Serves list 2 from the settings database through the view's handle. The entry index is the low
// 16 bits of argument.
StatusCode UserList(TextView& v, std::uint16_t op, std::uint32_t argument, void* io) {
  EngineObject* db = v.settingsDb;
  PosListHandle* h = &v.userListHandle;
  const auto index = static_cast<std::uint16_t>(argument);
  switch (op) {
    case DocBookmark::LongestName:
      return Put<std::uint16_t>(io, kUserListLongestName);
    case DocBookmark::Count: {
      // Without a database the list counts as empty, with a count of 0.
      std::uint16_t count = 0;
      if (db != nullptr) {
        const StatusCode s = PosList_GetCount(db, h, &count);
        if (IsFailure(s)) return s;
      }
      return Put(io, count);
    }
    case DocBookmark::GetValue: {
      if (db == nullptr) return kDocBadListIndex;
      std::uint32_t value = 0;
      const StatusCode s = PosList_GetEntry(db, h, index, nullptr, nullptr, 0, nullptr, &value);
      if (IsFailure(s)) return s;
      // A null io only checks that the entry exists.
      return io != nullptr ? Put(io, value) : kOk;
    }
    case DocBookmark::SetValue:
      if (db == nullptr) return kDocBadListIndex;
      if (io == nullptr) return kNullOutPointer;
      return PosList_SetValue(db, h, index, Get<std::uint32_t>(io));
    case DocBookmark::GetNames:
      if (db == nullptr) return kDocListEmpty;
      if (io == nullptr) return kNullOutPointer;
      return PosList_GetNames(db, h, static_cast<const char***>(io));
    case DocBookmark::FreeNames:
      if (db == nullptr) return kOk;
      return PosList_FreeNames(db, h, static_cast<const char**>(io));
    case DocBookmark::Insert: {
      if (db == nullptr) return kDocBadListIndex;
      const auto* rec = static_cast<const DocBookmarkInsert*>(io);
      if (rec == nullptr || rec->name == nullptr || rec->value == nullptr) return kNullOutPointer;
      // A change in recordNumber across the insert shows that this insert created the list's
      // database record.
      const std::uint16_t before = h->recordNumber;
      const StatusCode s = PosList_Insert(db, h, index, rec->name, *rec->value);
      // A list made by this insert is named in the reading state at once, so
      // that the database holds it whenever it is saved.
      if (IsFailure(s) || h->recordNumber == before) return s;
      return TextView_StoreUserListRecord(v);
    }
    case DocBookmark::Delete:
      if (db == nullptr) return kDocBadListIndex;
      return PosList_Delete(db, h, index);
    case DocBookmark::Rename: {
      if (db == nullptr) return kDocBadListIndex;
      const auto* rec = static_cast<const DocBookmarkRename*>(io);
      if (rec == nullptr || rec->name == nullptr) return kNullOutPointer;
      return PosList_Rename(db, h, index, rec->name);
    }
    case DocBookmark::Move:
      if (db == nullptr) return kDocBadListIndex;
      if (io == nullptr) return kNullOutPointer;
      return PosList_Move(db, h, index, Get<std::uint16_t>(io));
    case DocBookmark::Find: {
      // Without a database, no name can be found.
      if (db == nullptr) return kNotFound;
      auto* rec = static_cast<DocBookmarkFind*>(io);
      if (rec == nullptr || rec->name == nullptr) return kNullOutPointer;
      return PosList_Find(db, h, rec->name, &rec->index);
    }
    case DocBookmark::Sort:
      if (db == nullptr) return kOk;
      // Sort reorders the entries in the database through PosList_Reorder.
      return PosList_Reorder(db, h);
    default:
      return kNotSupported;
  }
}

StatusCode ListOperation(TextView& v, std::uint16_t code, std::uint32_t argument, void* io) {
  // The code carries an operation and a list number in separate bit fields.
  const std::uint16_t op = code & DocBookmark::OperationMask;
  const std::uint16_t list = code & DocBookmark::ListMaskBits;
  // The list mask merges the handler's lists with bit 2 when a database is present. Example:
  // handler 0b011 plus a database gives 0b111. If the handler fails, only the database bit can be
  // set.
  if (op == DocBookmark::ListMask) {
    std::uint16_t mask = 0;
    if (v.handler == nullptr ||
        IsFailure(Doc(v).bookmarkOp(v.handler, code, static_cast<std::uint16_t>(argument), &mask)))
      mask = 0;
    if (v.settingsDb != nullptr) mask |= 1u << kUserList;
    return Put(io, mask);
  }
  // Capability reports 1 only when a settings database is open.
  if (op == DocBookmark::Capability) return Put<std::uint32_t>(io, v.settingsDb != nullptr ? 1 : 0);
  // List 2 is handled here; every other list number is passed to the handler unchanged.
  if (list == kUserList) return UserList(v, op, argument, io);
  if (v.handler == nullptr) return kViewNoContent;
  return Doc(v).bookmarkOp(v.handler, code, static_cast<std::uint16_t>(argument), io);
}

// Moves to the position stored in an entry. Lists 0 and 1 ask the handler, list 2 asks the
// database, and any other list is unsupported.
StatusCode GoToEntry(TextView& v, std::uint16_t list, std::uint32_t argument) {
  std::uint32_t value = 0;
  StatusCode s = kOk;
  if (list == kUserList)
    s = UserList(v, DocBookmark::GetValue, argument, &value);
  else if (list > 1)
    return kNotSupported;
  else if (v.handler == nullptr)
    return kViewNoContent;
  else
    s = Doc(v).bookmarkOp(v.handler, static_cast<std::uint16_t>(DocBookmark::GetValue + list),
                          static_cast<std::uint16_t>(argument), &value);
  if (IsFailure(s)) return s;
  // When the entry is already at the top, nothing moves and no history entry is added.
  if (value == TextView_FirstOffset(v)) return kOk;
  TextView_HideFocus(v);
  // The current top goes into the visited history first, so going back returns to it.
  TextView_PushVisited(v, TextView_FirstOffset(v));
  // The notice's result is ignored; it cannot stop the jump.
  if (v.device != nullptr) (void)DeviceOf(v.device).notify(v.device, DeviceNotice::PosListJump2);
  // An entry holds the start of the first line of the screen it marked: that
  // line goes back to the top. Brought into view with the least movement, a
  // mark just below the screen would only reach its bottom line.
  return TextView_ShowAtTop(v, value);
}

}  // namespace

// Pushes the current top into the history and then goes to offset with the plain move (false), not
// ShowAtTop.
StatusCode TextView_JumpTo(TextView& v, std::uint32_t offset) noexcept {
  TextView_HideFocus(v);
  TextView_PushVisited(v, TextView_FirstOffset(v));
  return TextView_GoToOffset(v, offset, false);
}

// Dispatches the host's control codes. io's type depends on the code, and unknown codes give
// kNotSupported.
StatusCode TextView_Control(EngineObject* view, std::uint16_t code, std::uint32_t argument,
                            void* io) noexcept {
  TextView& v = TextViewOf(view);
  switch (code) {
    case 0: {
      if (v.handler == nullptr) return kViewNoContent;
      if (io == nullptr) return kNullOutPointer;
      // The handler looks up the target saved in savedLinkTarget and writes it into io.
      return Doc(v).control(v.handler, DocControl::FindTarget, v.savedLinkTarget, io);
    }
    case 1:
      return Put(io, TextView_FirstOffset(v));
    case 2: {
      if (v.handler == nullptr) return kViewNoContent;
      auto* d = static_cast<TextViewLinkDescription*>(io);
      if (d == nullptr) return kNullOutPointer;
      // The status is also stored in the record's result, so a status that is not a failure,
      // returned to the caller as kOk, is still visible there.
      const StatusCode s = Doc(v).control(v.handler, DocControl::ResolveTarget, d->value, d);
      d->result = static_cast<std::uint32_t>(s);
      return IsFailure(s) ? s : kOk;
    }
    case 3:
      if (io == nullptr) return kNullOutPointer;
      // Unlike code 29, this moves without recording history.
      return TextView_GoToOffset(v, Get<std::uint32_t>(io), false);
    case 4:
      return TextView_SaveReadingState(v);
    case 5:
      return Put(io, PercentAbove(v));
    case 6:
      return LineDownAmount(view, v, static_cast<std::int16_t*>(io));
    case 7:
      return Put(io, TextView_EndOffset(v));
    case 8:
      return Put(io, v.sectionStart);
    case 9:
      return Put(io, v.sectionEnd);
    case 10: {
      if (io == nullptr) return kNullOutPointer;
      std::uint32_t end = 0;
      const StatusCode s = TextView_DocumentEnd(v, &end);
      return IsFailure(s) ? s : Put(io, end);
    }
    case 11:
      return Put(io, v.paginationCursor);
    case 12:
      return ExportText(v, static_cast<EngineObject*>(io));
    case 13: {
      if (v.handler == nullptr) return kViewNoContent;
      std::uint16_t section = 0;
      // If the handler cannot name a start section, section 0 is used.
      if (IsFailure(Doc(v).control(v.handler, DocControl::StartSection, 0, &section))) section = 0;
      const StatusCode s = TextView_GoToSection(v, section);
      // Any status other than kOk, including ones that are not failures, stops before the move to
      // the section start.
      if (s != kOk) return s;
      return TextView_ShowAtTop(v, v.sectionStart);
    }
    case 14:
      return SetCharset(v, argument);
    case 15:
    case 16:
    case 38:
    case 39:
    case 40:
      return TextView_ListControl(v, code, argument, io);
    case 17:
      TextView_LeaveModes(v);
      return kOk;
    case 18:
      return FreeLinkTexts(static_cast<TextViewLinkDescription*>(io));
    case 19:
      return TextView_SnapshotPush(v, static_cast<SnapshotHolder>(io));
    case 20:
      return TextView_SnapshotBack(v, static_cast<SnapshotHolder*>(io));
    case 21:
      return TextView_SnapshotForward(v, static_cast<SnapshotHolder*>(io));
    case 22:
    case 23:
      // Code 23 passes true to the load, and code 22 passes false.
      return TextView_SnapshotLoad(v, static_cast<std::uint32_t*>(io), code == 23);
    case 24:
    case 25: {
      if (io == nullptr) return kNullOutPointer;
      const TextViewSnapshots& st = v.snapshots;
      // Code 24 reads the holder just below top, and code 25 the one at top. Example: count 3, top
      // 2 gives index 1 and index 2; with top 3, code 25 gives kNoMore.
      const int at = code == 24 ? st.top - 1 : st.top;
      if (at < 0 || at >= st.count) return kNoMore;
      *static_cast<SnapshotHolder*>(io) = st.holders[at];
      return kOk;
    }
    case 26:
      // The selection's length in bytes, whatever its direction.
      return Put<std::uint32_t>(
          io, v.selAnchor > v.selCaret ? v.selAnchor - v.selCaret : v.selCaret - v.selAnchor);
    case 27:
      return Put(io, v.selAnchor);
    case 28:
      return SelectedText(v, static_cast<TextViewTextRange*>(io));
    case 29:
      if (io == nullptr) return kNullOutPointer;
      return TextView_JumpTo(v, Get<std::uint32_t>(io));
    case 30: {
      if (io == nullptr) return kNullOutPointer;
      // Three words: the paginated flag, the content width (clamped to at least 0) and the
      // paginated height. argument sets how many are copied, at most 3: for example, 2 copies 8
      // bytes.
      const std::uint32_t words[3] = {
          (v.flags & TextViewFlag::Paginated) ? 1u : 0u,
          static_cast<std::uint32_t>(std::max<std::int16_t>(0, v.contentWidth)), v.paginatedHeight};
      std::memcpy(io, words, std::min<std::uint32_t>(argument, 3) * sizeof(std::uint32_t));
      return kOk;
    }
    case 31:
      return LeaveAndUnmark(v, argument);
    case 32:
      return Put(io, FractionAbove(v));
    case 33:
      return Put<std::uint32_t>(io, v.foundStart != v.foundEnd ? 1 : 0);
    case 34:
      return TextView_DrawRange(v, 1, v.foundStart, v.foundEnd);
    case 35:
      if (io == nullptr) return kNullOutPointer;
      TextView_PushVisited(v, Get<std::uint32_t>(io));
      return kOk;
    case 36:
    case 37:
      // A null io here reports kNoMore, not kNullOutPointer.
      if (io == nullptr) return kNoMore;
      return TextView_HistoryExchange(v, code == 36, static_cast<std::uint32_t*>(io));
    case 41: {
      // The visible range is reported as the first offset and the end offset.
      const std::uint32_t range[2] = {TextView_FirstOffset(v), TextView_EndOffset(v)};
      if (io == nullptr) return kNullOutPointer;
      std::memcpy(io, range, sizeof range);
      return kOk;
    }
    case 42: {
      if (io == nullptr) return kNullOutPointer;
      std::uint32_t range[2];
      // The two words are stored as given; their order is not checked.
      std::memcpy(range, io, sizeof range);
      v.printStart = range[0];
      v.printEnd = range[1];
      return kOk;
    }
    default:
      return kNotSupported;
  }
}

// Codes below 0x1000 are list operations. Above that, the high bits choose the command and the low
// four bits give the list number.
StatusCode TextView_PositionListCommand(EngineObject* view, std::uint16_t code,
                                        std::uint32_t argument, void* io) noexcept {
  TextView& v = TextViewOf(view);
  if (code < 0x1000) return ListOperation(v, code, argument, io);
  const std::uint16_t list = code & 0x000F;
  switch (code & 0xFFF0) {
    case 0x1010:
      // Commands that take no list accept only their exact code.
      if (code != 0x1010) return kNotSupported;
      // A null io saves the current top line's offset.
      v.savedPosition = io != nullptr ? Get<std::uint32_t>(io) : TextView_FirstOffset(v);
      return kOk;
    case 0x1020: {
      if (code != 0x1020) return kNotSupported;
      // 0xFFFFFFFF stands for "no saved position"; in that case, or when it is already at the top,
      // nothing moves.
      if (v.savedPosition == 0xFFFFFFFFu || v.savedPosition == TextView_FirstOffset(v)) return kOk;
      TextView_HideFocus(v);
      TextView_PushVisited(v, TextView_FirstOffset(v));
      if (v.device != nullptr) (void)DeviceOf(v.device).notify(v.device, DeviceNotice::PosListJump);
      return TextView_ShowAtTop(v, v.savedPosition);  // as a list entry (GoToEntry)
    }
    case 0x1030:
      return GoToEntry(v, list, argument);
    case 0x1040: {
      // Sets the entry given by argument in the chosen list to the current top offset.
      std::uint32_t here = TextView_FirstOffset(v);
      return ListOperation(v, static_cast<std::uint16_t>(DocBookmark::SetValue + list), argument,
                           &here);
    }
    case 0x1050: {
      const std::uint32_t here = TextView_FirstOffset(v);
      // io is the new entry's name; it is inserted at argument with the current top as its value.
      DocBookmarkInsert rec{static_cast<const char*>(io), &here};
      return ListOperation(v, static_cast<std::uint16_t>(DocBookmark::Insert + list), argument,
                           &rec);
    }
    case 0x1060:
      if (code != 0x1060) return kNotSupported;
      return PageExcerpt(v, argument, static_cast<char*>(io));
    case 0x1070:
      if (code != 0x1070) return kNotSupported;
      return Put(io, v.savedPosition);
    default:
      return kNotSupported;
  }
}

// Writes each run that ends at a line feed, and then CR LF in place of the line feed. Example:
// "ab\ncd" is written as "ab", CR LF, "cd".
StatusCode TextView_WriteExportText(EngineObject* stream, const std::uint8_t* text,
                                    std::uint32_t length) noexcept {
  static constexpr std::uint8_t kCrLf[2] = {'\r', '\n'};
  std::uint32_t run = 0;
  StatusCode s = kOk;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    if ((s = WriteAll(stream, text + run, i - run)) != kOk) return s;
    if ((s = WriteAll(stream, kCrLf, 2)) != kOk) return s;
    run = i + 1;
  }
  // The tail after the last line feed; it is empty when the text ends with one, and then WriteAll
  // writes nothing.
  return WriteAll(stream, text + run, length - run);
}
