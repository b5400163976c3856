/*
 * Converts file names between the reader's strings, where each byte that is not valid UTF-8 is a
 * lone low surrogate, and the system's bytes, using the engine's Path_ converters in both
 * directions. Every system call here (stat, open, realpath, opendir) is given those bytes through
 * SystemName. Settings keep a name as bytes only when it holds such surrogates. FindShown maps a
 * displayed name back to the one real entry it stands for, and the last two functions create empty
 * working files through the engine's FileSys module.
 */
#include "app/window/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/runtime/file_sys.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/path.h"
#include "engine/runtime/stream.h"

namespace {

bool IsHigh(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Whether the unit at i is a surrogate without its partner.
bool Lone(const QString& s, qsizetype i) {
  const char16_t c = s[i].unicode();
  if (IsHigh(c)) return i + 1 >= s.size() || !IsLow(s[i + 1].unicode());
  // A low surrogate is lone at index 0 or after a non-high unit, which is how an undecoded byte
  // appears.
  if (IsLow(c)) return i == 0 || !IsHigh(s[i - 1].unicode());
  return false;
}

// The system's answers need NUL-terminated bytes; a name that has none for
// some unit is answered with the toolkit's own conversion.
QByteArray SystemName(const QString& name) {
  QByteArray bytes;
  return LocalFile_ToBytes(name, &bytes) ? bytes : QFile::encodeName(name);
}

}  // namespace

QString LocalFile_FromBytes(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  // Keeps length + 1 within uint32; input this large is decoded by the toolkit, which turns
  // undecodable bytes into U+FFFD.
  if (static_cast<std::size_t>(bytes.size()) >= UINT32_MAX / 2) return QString::fromUtf8(bytes);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // Every byte gives at most one code unit.
  QString out(static_cast<qsizetype>(length) + 1, Qt::Uninitialized);
  std::uint32_t units = 0;
  // The buffer holds length + 1 units; units reports how many were written, and the string is cut
  // to that count.
  if (Path_Utf8ToUtf16(bytes.constData(), length, reinterpret_cast<char16_t*>(out.data()),
                       length + 1, &units) != kOk)
    return QString::fromUtf8(bytes);
  out.truncate(static_cast<qsizetype>(units));
  return out;
}

bool LocalFile_ToBytes(const QString& name, QByteArray* bytes) {
  bytes->clear();
  // An empty name converts to empty bytes and counts as success.
  if (name.isEmpty()) return true;
  // Keeps the byte count and its terminator within the uint32 range the converter takes.
  if (static_cast<std::size_t>(name.size()) >= UINT32_MAX / 4) return false;
  const auto* units = reinterpret_cast<const char16_t*>(name.utf16());
  const auto length = static_cast<std::uint32_t>(name.size());
  std::uint32_t needed = 0;
  // The first call, with no buffer, only measures; the second writes into needed + 1 zeroed bytes.
  // For "é", needed is 2, the buffer is 3, and truncate leaves 2.
  if (Path_Utf16ToUtf8(units, length, nullptr, 0, &needed) != kOk) return false;
  QByteArray out(static_cast<qsizetype>(needed) + 1, '\0');
  if (Path_Utf16ToUtf8(units, length, out.data(), needed + 1, &needed) != kOk) return false;
  out.truncate(static_cast<qsizetype>(needed));
  *bytes = std::move(out);
  return true;
}

bool LocalFile_HasUndecodedBytes(const QString& name) {
  for (qsizetype i = 0; i < name.size(); ++i)
    if (Lone(name, i)) return true;
  return false;
}

QString LocalFile_Shown(const QString& name) {
  QString shown = name;
  for (qsizetype i = 0; i < shown.size(); ++i)
    if (Lone(name, i)) shown[i] = QChar(QChar::ReplacementCharacter);
  return QDir::toNativeSeparators(shown);
}

QString LocalFile_ShownFileName(const QString& name) {
  const QString shown = LocalFile_Shown(name);
  // With no separator, lastIndexOf gives -1 and mid(0) returns the whole name.
  return shown.mid(shown.lastIndexOf(QDir::separator()) + 1);
}

QString LocalFile_Canonical(const QString& name) {
  if (name.isEmpty()) return {};
  QByteArray bytes;
  // A unit with no byte cannot reach realpath, so the toolkit resolves the name instead.
  if (!LocalFile_ToBytes(name, &bytes)) {
    const QFileInfo info(name);
    return info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
  }
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(bytes.constData(), nullptr),
                                                         &std::free);
  if (real != nullptr) return LocalFile_FromBytes(QByteArray(real.get()));
  // realpath failed, for example because the file does not exist. cleanPath folds "." and ".." as
  // text without following links, and if getcwd fails the name stays relative.
  QString absolute = name;
  if (!name.startsWith(u'/')) {
    const std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
    if (here != nullptr) absolute = LocalFile_FromBytes(QByteArray(here.get())) + u'/' + name;
  }
  return QDir::cleanPath(absolute);
}

LocalFileStatus LocalFile_Status(const QString& name) {
  LocalFileStatus status;
  struct stat st {};
  // stat follows links, so the status describes the target. On failure only error is set.
  if (stat(SystemName(name).constData(), &st) != 0) {
    status.error = errno;
    return status;
  }
  status.exists = true;
  status.folder = S_ISDIR(st.st_mode);
  status.regular = S_ISREG(st.st_mode);
  return status;
}

int LocalFile_ReadError(const QString& name) {
  const int fd = open(SystemName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  (void)close(fd);  // opened only to learn that it can be
  return 0;
}

QString LocalFile_ErrorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

QVariant LocalFile_ToSetting(const QString& name) {
  QByteArray bytes;
  // A name whose lone units do not all map to bytes stays as text.
  if (LocalFile_HasUndecodedBytes(name) && LocalFile_ToBytes(name, &bytes)) return bytes;
  return name;
}

QString LocalFile_FromSetting(const QVariant& value) {
  if (value.typeId() == QMetaType::QByteArray) return LocalFile_FromBytes(value.toByteArray());
  return value.toString();
}

QString LocalFile_FindShown(const QString& shown) {
  // Only a shown name containing U+FFFD can stand for an undecodable entry.
  if (!shown.contains(QChar(QChar::ReplacementCharacter))) return {};
  const qsizetype cut = shown.lastIndexOf(u'/');
  // "a.pdb" gives cut -1 and folder "."; "/x" gives "/"; "/h/x" gives "/h".
  const QString folder = cut < 0    ? QStringLiteral(".")
                         : cut == 0 ? QStringLiteral("/")
                                    : shown.left(cut);
  const QString wanted = shown.mid(cut + 1);
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  const std::unique_ptr<DIR, CloseDir> dir(opendir(SystemName(folder).constData()));
  if (dir == nullptr) return {};
  QString found;
  while (const dirent* entry = readdir(dir.get())) {
    const QString name = LocalFile_FromBytes(QByteArray(entry->d_name));
    // Entries with valid names are skipped: such a name would have existed as typed.
    if (!LocalFile_HasUndecodedBytes(name) || LocalFile_Shown(name) != wanted) continue;
    if (!found.isEmpty()) return {};  // two files look alike: neither is meant more
    found = name;
  }
  if (found.isEmpty()) return {};
  // The typed folder prefix is kept, so a relative shown name gives a relative result.
  return (cut < 0 ? QString() : shown.left(cut + 1)) + found;
}

QString LocalFile_NewWorkingFileBeside(const QString& path) {
  char16_t name[kPathBufferSize] = {};
  const std::u16string beside = path.toStdU16String();
  // fromUtf16 without a length reads up to the first NUL.
  if (FileSys_NewWorkingFile(beside.c_str(), name, kPathBufferSize) != kOk) return {};
  return QString::fromUtf16(name);
}

QString LocalFile_NewWorkingFile() {
  // The installed module is used when there is one; otherwise the built-in FileSysModule.
  EngineObject* fileSys = g_FileSysModule != nullptr ? g_FileSysModule : &FileSysModule;
  char16_t name[kPathBufferSize] = {};
  EngineObject* stream = nullptr;
  // The temporary open writes the new file's name into name. The stream is closed at once, so only
  // the empty file remains.
  if (FileSys_Open(fileSys, name, kPathBufferSize, kFileOpenTemporary, &stream) != kOk) return {};
  (void)StreamOf(stream).close(stream);  // nothing written
  return QString::fromUtf16(name);
}
