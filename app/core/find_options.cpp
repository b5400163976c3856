/*
 * Translates the one-byte search options kept in the preferences to and from a FindRequest, turns
 * them into the text view's search flags, cuts the search text into the document's bytes, and
 * decides after a search whether Find Again stays enabled and which message, if any, is shown.
 * Each function works on values alone, with no state between calls.
 */
#include "app/core/find_options.h"

#include "app/core/strings.h"
#include "app/core/window_text.h"
#include "engine/formats/text_search.h"
#include "engine/view/text_view.h"

FindRequest FindOptions_Unpack(std::uint8_t searchOptions) noexcept {
  FindRequest r;
  r.matchCase = (searchOptions & 1) != 0;
  r.entireDocument = (searchOptions & 2) != 0;
  const std::uint8_t range = (searchOptions >> 2) & 3;
  // Any range other than 1 or 2 reads as Down. For example, 13 (binary 1101) unpacks as match case
  // on, entire document off, and range 3, which becomes Down.
  r.range = range == 1 ? FindRange::Up : range == 2 ? FindRange::TopToBottom : FindRange::Down;
  return r;
}

std::uint8_t FindOptions_Pack(const FindRequest& request) noexcept {
  // The FindRange values are the stored bits themselves. Down packs as 0, so a stored range of 3
  // comes back as 0 after an unpack and pack.
  return static_cast<std::uint8_t>((request.matchCase ? 1 : 0) | (request.entireDocument ? 2 : 0) |
                                   (static_cast<std::uint8_t>(request.range) << 2));
}

std::uint32_t FindOptions_Flags(std::uint8_t searchOptions, bool again) noexcept {
  const FindRequest r = FindOptions_Unpack(searchOptions);
  std::uint32_t flags = 0;
  if (r.matchCase) flags |= TextSearchFlag::CaseSensitive;
  if (r.entireDocument) flags |= TextSearchFlag::WholeDocument;
  if (r.range == FindRange::Up) flags |= TextSearchFlag::Backward;
  if (r.range == FindRange::TopToBottom) flags |= TextSearchFlag::WholeRange;
  // Find Again sets FromPosition, so the view goes on from its last hit instead of starting over.
  if (again) flags |= TextSearchFlag::FromPosition;
  return flags;
}

std::string FindOptions_PatternBytes(std::u16string_view text, std::uint32_t charset) noexcept {
  // A text longer than the pattern allows keeps the characters that fit.
  return WindowText_ToDocument(text.substr(0, kFindTextMaxChars), charset, kFindPatternMaxBytes);
}

FindOutcome FindOptions_Outcome(StatusCode result, StatusCode finish, bool again) noexcept {
  FindOutcome o;
  // Only a search that ran to its end with nothing found turns Find Again off. The message depends
  // only on whether this was Find Again.
  if (result == kViewFindEnded && finish == kNotFound) {
    o.messageId = again ? StringId::NoMoreMatches : StringId::NoMatches;
    return o;
  }
  // A hit, a cancelled search or a failure: the search may go on.
  o.againEnabled = true;
  return o;
}
