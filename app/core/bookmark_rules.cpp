/*
 * Maps the dialogs' bookmark kinds to engine list numbers and to the two low bits of a document's
 * flags word. It picks the starting kind from the lists a document keeps, works out the list move
 * for the Up and Down buttons, and converts names through window_text in the stored charset. The
 * name functions pass the length limits to that conversion.
 */
#include "app/core/bookmark_rules.h"

#include <algorithm>

#include "app/core/window_text.h"

namespace {

// Indexed by kind: Document goes to list 0, Local to list 2, Global to list 1.
constexpr int kListOfKind[BookmarkKind::kCount] = {0, 2, 1};
constexpr std::uint16_t kKindBits = 0x0003;

}  // namespace

int Bookmark_ListOfKind(int kind) noexcept {
  return kind >= 0 && kind < BookmarkKind::kCount ? kListOfKind[kind] : -1;
}

int Bookmark_KindOfFlags(std::uint16_t flags) noexcept {
  const int kind = flags & kKindBits;
  // The value 3 fits the bits but is not a kind, e.g. flags 0x0007 read as Document.
  return kind < BookmarkKind::kCount ? kind : BookmarkKind::kDocument;
}

std::uint16_t Bookmark_FlagsWithKind(std::uint16_t flags, int kind) noexcept {
  // An out-of-range kind leaves the flags unchanged instead of writing stray bits.
  if (kind < 0 || kind >= BookmarkKind::kCount) return flags;
  return static_cast<std::uint16_t>((flags & ~kKindBits) | kind);
}

bool Bookmark_KindKept(std::uint16_t listMask, int kind) noexcept {
  const int list = Bookmark_ListOfKind(kind);
  // e.g. kind Local with mask 0x0004 (list 2 kept) is kept; a negative list from an invalid kind
  // never is.
  return list >= 0 && (listMask & (1u << list)) != 0;
}

int Bookmark_StartKind(int remembered, std::uint16_t listMask) noexcept {
  if (Bookmark_KindKept(listMask, remembered)) return remembered;
  // Falls back to the first kept kind in the dialogs' order: Document, Local, Global.
  for (int kind = 0; kind < BookmarkKind::kCount; ++kind)
    if (Bookmark_KindKept(listMask, kind)) return kind;
  return -1;
}

std::uint16_t Bookmark_UsableNameLength(StatusCode status, std::uint16_t answer) noexcept {
  if (IsFailure(status)) return kBookmarkFallbackNameLength;
  // e.g. an answer of 20 is kept, while 0 or 40 gives 31.
  return answer == 0 || answer > kBookmarkNameBytes ? kBookmarkNameBytes : answer;
}

int Bookmark_MoveTarget(int row, int count, bool up) noexcept {
  if (row < 0 || row >= count) return -1;
  const int target = up ? row - 1 : row + 1;
  return target >= 0 && target < count ? target : -1;
}

BookmarkMove Bookmark_MoveOperation(int row, int count, bool up) noexcept {
  const int target = Bookmark_MoveTarget(row, count, up);
  if (target < 0) return {};
  // Both directions give the same pair. Up from row 3 and down from row 2 both give {3, 2}, moving
  // the later entry in front of the earlier one.
  const int lower = std::max(row, target);
  return {lower, lower - 1};
}

std::string Bookmark_EncodeName(std::u16string_view name, std::uint32_t documentMib,
                                std::uint32_t maxBytes) {
  return WindowText_ToDocument(name, WindowText_StoredCharset(documentMib), maxBytes);
}

std::u16string Bookmark_DecodeName(std::string_view bytes, std::uint32_t documentMib,
                                   std::uint32_t maxUnits) {
  // Only the bytes before the first NUL are decoded, so anything after the terminator is ignored.
  if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos)
    bytes = bytes.substr(0, nul);
  return WindowText_FromDocument(bytes, WindowText_StoredCharset(documentMib), maxUnits);
}
