// Text between the window and a document. The window's text is UTF-16 in the
// host's byte order; a document's text is bytes in its charset (a MIBenum).
// Every conversion of a document's text for the window, and back, goes
// through here: find patterns, bookmark names, annotation texts, the
// document's own strings, the stored search text of old preferences.
//
// Rules both ways:
// - Charset 0 (the document names none) is windows-1252.
// - A charset the engine's converter cannot convert (one it has no table
//   for, such as IBM437, or a number that names none) is copied byte for
//   byte: each byte becomes the UTF-16 unit of the same value, and each
//   unit becomes its low byte. Such text survives the round trip.
// - Bad bytes in a known charset come out as U+FFFD; a character cut off at
//   the end of the bytes (an excerpt cut to a byte count) is left out.
// - A character the charset cannot hold is written as '?', never as a NUL
//   that would end a stored name early (UTF-16 targets keep their units).
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/runtime/charset_name.h"
#include "engine/runtime/core.h"

// UTF-16 in the host's byte order: the window's text.
constexpr std::uint32_t kWindowTextUtf16 =
    std::endian::native == std::endian::little ? Mib::kUtf16Le : Mib::kUtf16Be;
constexpr std::uint32_t kWindowTextNoLimit = 0xFFFFFFFFu;

// The text-conversion module: the registered one, else the built-in module.
EngineObject* WindowText_Converter() noexcept;

// The charset of the texts the reader itself keeps with a document (bookmark
// names, annotation texts): the document's own, but UTF-8 for a UTF-16
// document, since those texts are 8-bit (bookmark names end at a NUL).
std::uint32_t WindowText_StoredCharset(std::uint32_t documentMib) noexcept;

// The bytes of a document's text in `charset` as the window's UTF-16, at
// most maxUnits units and never half of a surrogate pair.
std::u16string WindowText_FromDocument(std::string_view bytes, std::uint32_t charset,
                                       std::uint32_t maxUnits = kWindowTextNoLimit);

// The window's text as bytes in `charset`, cut at a character boundary so
// that it takes at most maxBytes bytes.
std::string WindowText_ToDocument(std::u16string_view text, std::uint32_t charset,
                                  std::uint32_t maxBytes = kWindowTextNoLimit);
