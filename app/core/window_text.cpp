#include "app/core/window_text.h"

#include <algorithm>

#include "engine/runtime/module_table.h"
#include "engine/runtime/text_conv.h"

namespace {

// Texts are far shorter; the bound keeps the byte counts within 32 bits.
constexpr std::size_t kMaxUnits = 0x3FFFFFFF;
// The most bytes one UTF-16 unit can need in any charset (GB18030 writes a
// character of the Basic Multilingual Plane in up to four).
constexpr std::size_t kMaxBytesPerUnit = 4;

std::uint32_t Charset(std::uint32_t mib) {
  return mib != 0 ? mib : Mib::kWindows1252;
}

bool IsUtf16(std::uint32_t mib) {
  return mib == Mib::kUtf16Be || mib == Mib::kUtf16Le || mib == Mib::kUtf16;
}

StatusCode Convert(TextConvRequest* request) {
  EngineObject* converter = WindowText_Converter();
  return OpsOf<TextConvOps>(converter).convert(converter, request);
}

}  // namespace

EngineObject* WindowText_Converter() noexcept {
  return g_TextConvModule != nullptr ? g_TextConvModule : &TextConvModule;
}

std::uint32_t WindowText_StoredCharset(std::uint32_t documentMib) noexcept {
  EngineObject* converter = WindowText_Converter();
  std::uint32_t classCode = 0, canonical = 0;
  if (documentMib != 0 &&
      !IsFailure(OpsOf<TextConvOps>(converter).canonicalCharset(converter, documentMib, &classCode,
                                                                &canonical)) &&
      classCode == CharsetClass::kUtf16) {
    return Mib::kUtf8;
  }
  return documentMib;
}

std::u16string WindowText_FromDocument(std::string_view bytes, std::uint32_t charset,
                                       std::uint32_t maxUnits) {
  bytes = bytes.substr(0, kMaxUnits);
  if (bytes.empty() || maxUnits == 0) return {};
  // No charset gives more units than bytes; should one, the size it asks
  // for is taken and the conversion run again.
  std::u16string out(bytes.size(), u'\0');
  TextConvRequest request{};
  StatusCode s = kTextConvTargetTooSmall;
  for (int attempt = 0; attempt < 2 && s == kTextConvTargetTooSmall; ++attempt) {
    if (attempt > 0) out.resize(std::min<std::size_t>(request.targetCapacity / 2, 2 * kMaxUnits));
    request = TextConvRequest{};
    request.flags = kConvStopBeforeIncomplete;
    request.sourceMib = Charset(charset);
    request.source = bytes.data();
    request.sourceLength = static_cast<std::uint32_t>(bytes.size());
    request.targetMib = kWindowTextUtf16;
    request.target = out.data();
    request.targetCapacity = static_cast<std::uint32_t>(out.size() * sizeof(char16_t));
    s = Convert(&request);
  }
  if (IsFailure(s)) {
    // The charset cannot be converted: each byte as the unit of its value.
    std::transform(bytes.begin(), bytes.end(), out.begin(),
                   [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    out.resize(bytes.size());
  } else {
    out.resize(request.targetCapacity / sizeof(char16_t));
  }
  if (out.size() > maxUnits) {
    std::size_t n = maxUnits;
    if (out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) --n;  // not half a pair
    out.resize(n);
  }
  return out;
}

std::string WindowText_ToDocument(std::u16string_view text, std::uint32_t charset,
                                  std::uint32_t maxBytes) {
  text = text.substr(0, kMaxUnits);
  if (text.empty() || maxBytes == 0) return {};
  const std::uint32_t target = Charset(charset);
  const std::size_t room = std::min<std::size_t>(text.size() * kMaxBytesPerUnit, maxBytes);
  std::string out(room, '\0');
  TextConvRequest request{};
  request.flags = kConvStopWhenFull;  // whole characters only
  request.sourceMib = kWindowTextUtf16;
  request.source = text.data();
  request.sourceLength = static_cast<std::uint32_t>(text.size() * sizeof(char16_t));
  request.targetMib = target;
  request.target = out.data();
  request.targetCapacity = static_cast<std::uint32_t>(room);
  const StatusCode s = Convert(&request);
  if (IsFailure(s) && s != kTextConvTargetTooSmall) {
    // The charset cannot be converted: the low byte of each unit.
    out.resize(std::min(text.size(), room));
    std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(out.size()),
                   out.begin(), [](char16_t c) { return static_cast<char>(c & 0xFF); });
    return out;
  }
  out.resize(std::min<std::size_t>(request.targetCapacity, room));
  // The converter writes a character the charset lacks as a 0 byte.
  if (!IsUtf16(target)) std::replace(out.begin(), out.end(), '\0', '?');
  return out;
}
