/*
 * Gathers the texts for a document-information view and a system-information view. Message pages
 * come from asking the format reader for numbered strings, decoding each with the document's
 * charset and joining the non-empty ones under each caption row. The general page combines the
 * container's name and type code, a date from record 0 or the file's write time, the file size and
 * the reader's charset name. The system side reads memory figures from sysinfo and /proc/meminfo
 * and lists the converter's charset numbers; nothing keeps state between calls.
 */
#include "app/core/doc_info.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/core/strings.h"
#include "app/core/window_text.h"
#include "engine/formats/doc_handler.h"
#include "engine/formats/native_handler.h"
#include "engine/runtime/charset_name.h"
#include "engine/runtime/db_file.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/text_conv.h"

namespace {

// Copies one char per char16_t; here it is used only for text built from digits, unit letters and
// charset names.
std::u16string Ascii(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// Maps each byte to the code point of equal value, going through unsigned char so that bytes above
// 0x7F stay in the range 0x80–0xFF.
std::u16string Widen(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (const char c : bytes)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// Reads a big-endian 32-bit value, so the bytes 00 00 01 00 give 256.
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Record 0 of the database, copied; empty when it cannot be read.
std::vector<std::uint8_t> ReadRecord0(EngineObject* db) {
  std::uint32_t size = 0;
  void* buffer = nullptr;
  // A failed read returns empty, and the date parsers then reject a size of 0.
  if (IsFailure(DbFile_ReadRecord(db, 0, &size, &buffer))) return {};
  std::vector<std::uint8_t> out;
  if (buffer != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    out.assign(bytes, bytes + size);
  }
  (void)DbFile_FreeRecordBuffer(db, buffer);  // a buffer it lent; nothing to report
  return out;
}

// The field ranges are checked first, so Date_DaysInMonth only ever sees months 1–12. The day's
// upper bound then comes from the date module, so a 30 February fails, and a failing days query
// also rejects the date.
bool IsCalendarDate(const DateTime& d) {
  std::uint8_t days = 0;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.hour > 23 || d.minute > 59 || d.second > 59 ||
      d.hundredths > 99)
    return false;
  if (IsFailure(Date_DaysInMonth(g_DateModule, d.year, d.month, &days))) return false;
  return d.day <= days;
}

}  // namespace

// Each row pairs a caption with the reader string numbers joined into its page. The static array
// is built once, on the first call.
const std::array<DocInfoRow, 3>& DocInfo_Rows() {
  static const std::array<DocInfoRow, 3> rows = {{
      {StringId::DocInfoTitle, {0, 1, 2, 3}},
      {StringId::DocInfoAuthor, {4, 5, 6}},
      {StringId::DocInfoPublisher, {7, 8, 9}},
  }};
  return rows;
}

// Skips empty parts, puts a blank line between the rest, and turns each CR or CR LF into a single
// LF. For example, {"a\r\nb", "", "c"} gives "a\nb\n\nc".
std::u16string DocInfo_Join(const std::vector<std::u16string>& parts) {
  std::u16string out;
  for (const std::u16string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += u"\n\n";
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (part[i] == u'\r') {
        out.push_back(u'\n');
        if (i + 1 < part.size() && part[i + 1] == u'\n') ++i;
      } else {
        out.push_back(part[i]);
      }
    }
  }
  return out;
}

std::u16string DocInfo_Decode(const std::string& bytes, std::uint32_t mib) {
  std::u16string out = WindowText_FromDocument(bytes, mib);
  // A NUL byte comes out as U+0000, which would end the text early in a
  // text box.
  std::replace(out.begin(), out.end(), u'\0', u'\uFFFD');
  return out;
}

// A null reader gives no pages. Strings the reader fails to supply or supplies empty are skipped,
// and a row whose joined text is empty adds no page, so the result holds zero to three pages in
// row order.
std::vector<DocInfoPage> DocInfo_MessagePages(EngineObject* reader, std::uint32_t mib) {
  std::vector<DocInfoPage> pages;
  if (reader == nullptr) return pages;
  for (const DocInfoRow& row : DocInfo_Rows()) {
    std::vector<std::u16string> parts;
    for (const std::uint32_t n : row.strings) {
      std::uint8_t bytes[kDocStringCapacity];
      NativeStringQuery query{kDocStringCapacity, 0, bytes};
      if (IsFailure(DocOpsOf(reader).control(reader, DocControl::GetString, n, &query))) continue;
      // Clamping the reported length to the buffer's capacity keeps the copy below within bytes
      // even if the reader reports more than fits.
      const std::uint16_t length = std::min(query.length, kDocStringCapacity);
      if (length == 0) continue;
      parts.push_back(
          DocInfo_Decode(std::string(reinterpret_cast<const char*>(bytes), length), mib));
    }
    std::u16string text = DocInfo_Join(parts);
    if (!text.empty()) pages.push_back({row.captionId, std::move(text)});
  }
  return pages;
}

// Bytes 12–13 hold a big-endian year, and bytes 14–19 hold the month, day, hour, minute, second
// and hundredths. A record shorter than 20 bytes, or any field out of calendar range, gives no
// date.
std::optional<DateTime> DocInfo_NativeDate(const std::uint8_t* record, std::uint32_t size) {
  if (record == nullptr || size < 20) return std::nullopt;
  DateTime d{};
  d.year = static_cast<std::uint16_t>(record[12] << 8 | record[13]);
  d.month = record[14];
  d.day = record[15];
  d.hour = record[16];
  d.minute = record[17];
  d.second = record[18];
  d.hundredths = record[19];
  if (!IsCalendarDate(d)) return std::nullopt;
  return d;
}

// Bytes 32–35 hold a big-endian count of seconds since 1904, which the date module converts. No
// range check is made beyond the conversion's own failure.
std::optional<DateTime> DocInfo_RaZoDate(const std::uint8_t* record, std::uint32_t size) {
  if (record == nullptr || size < 36) return std::nullopt;
  DateTime d{};
  if (IsFailure(Date_From1904Seconds(g_DateModule, Be32(record + 32), &d))) return std::nullopt;
  return d;
}

// The title falls back to fileTitle when the container is absent, was not claimed by the probe,
// cannot be read or has an empty name.
DocInfoGeneral DocInfo_General(EngineObject* reader, EngineObject* container,
                               StatusCode probeResult, const std::u16string& path,
                               const std::u16string& fileTitle) {
  DocInfoGeneral info;
  info.path = path;
  if (container != nullptr && probeResult == kDocProbeMine) {
    char name[32] = {};
    std::uint8_t type[4] = {};
    if (!IsFailure(DbFile_GetInfo(container, name, type, nullptr, nullptr, nullptr, nullptr))) {
      // Forcing the last byte to NUL caps the name at 31 characters, whatever DbFile_GetInfo
      // wrote.
      name[31] = '\0';
      info.title = Widen(std::string(name, strnlen(name, sizeof name)));
      const std::string typeCode(reinterpret_cast<const char*>(type), 4);
      // The four-byte type code selects which record-0 date layout to parse and which type label
      // to show. Any other code leaves the type and the date empty.
      if (typeCode == "KDoc") {
        const std::vector<std::uint8_t> r0 = ReadRecord0(container);
        info.date = DocInfo_NativeDate(r0.data(), static_cast<std::uint32_t>(r0.size()));
        info.type = u"Kelpo 3.x/4.x";
      } else if (typeCode == "RaZo") {
        const std::vector<std::uint8_t> r0 = ReadRecord0(container);
        info.date = DocInfo_RaZoDate(r0.data(), static_cast<std::uint32_t>(r0.size()));
        info.type = u"Kelpo 1.x/2.x";
      } else if (typeCode == "TEXt") {
        info.type = u"Doc";
      }
    }
  }
  if (info.title.empty()) info.title = fileTitle;

  DateTime lastWrite{};
  std::uint32_t size = 0;
  const StatusCode opened =
      FileSys_GetFileInfo(g_FileSysModule, path.c_str(), &lastWrite, nullptr, 0, &size);
  // A file whose time cannot be shown still opened and has its size.
  if (!IsFailure(opened) || opened == kFileSysNoFileTime) {
    info.size = size;
    // A date taken from record 0 takes precedence. The file's write time is used only when no
    // record date was found and the file query fully succeeded, and such a date is marked as UTC.
    if (!info.date && !IsFailure(opened)) {
      info.date = lastWrite;
      info.dateIsUtc = true;
    }
  }

  std::uint16_t charset = 0;
  if (reader != nullptr &&
      !IsFailure(DocOpsOf(reader).control(reader, DocControl::DocumentCharset, 0, &charset))) {
    char name[64] = {};
    // The capacity passed in holds back one byte of the zeroed buffer, so the name stays
    // NUL-terminated.
    std::uint32_t length = sizeof name - 1;
    if (!IsFailure(Charset_MibToName(g_CharsetNameModule, charset, name, &length)))
      info.encoding = Ascii(std::string(name, length));
  }
  return info;
}

std::u16string DocInfo_SizeText(std::uint32_t bytes) {
  // Rounds up to whole kilobytes: 0 bytes gives 0KB, 1 and 1024 give 1KB, and 1025 gives 2KB.
  // Widening to 64 bits first keeps the + 1023 from wrapping near the 32-bit limit.
  return Ascii(std::to_string((std::uint64_t{bytes} + 1023) / 1024) + "KB");
}

// Returns false only when sysinfo fails; memory must not be null.
bool SysInfo_Memory(SysInfoMemory* memory) {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  // A mem_unit of 0 is treated as 1 so that the byte totals are not zeroed.
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  memory->totalBytes = std::uint64_t{info.totalram} * unit;
  memory->freeBytes = std::uint64_t{info.freeram} * unit;
  // What programs can still have counts the caches the kernel gives back;
  // the bare free figure leaves them out.
  if (FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
    char line[128];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, meminfo) != nullptr) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        // When present, MemAvailable replaces the free figure, clamped to the total. Without the
        // file or the line, sysinfo's freeram stays.
        memory->freeBytes = std::min<std::uint64_t>(kb * 1024, memory->totalBytes);
        break;
      }
    }
    std::fclose(meminfo);
  }
  return true;
}

std::u16string SysInfo_MemoryText(std::uint64_t bytes) {
  // Truncates to whole kilobytes, so 1536 bytes gives "1K".
  return Ascii(std::to_string(bytes >> 10) + "K");
}

// The converter's list is copied, sorted and stripped of duplicates, so {106, 4, 106} gives "4"
// and "106". A failed query or a null list gives no texts.
std::vector<std::u16string> SysInfo_CharsetTexts() {
  const std::uint32_t* list = nullptr;
  std::uint32_t count = 0;
  if (IsFailure(TextConv_ListCharsets(WindowText_Converter(), &list, &count)) || list == nullptr)
    return {};
  std::vector<std::uint32_t> numbers(list, list + count);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::u16string> texts;
  for (const std::uint32_t n : numbers)
    texts.push_back(Ascii(std::to_string(n)));
  return texts;
}
