#include "app/window/qt_settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <span>
#include <string>

#include "app/core/store_failure.h"
#include "app/window/local_files.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/stream.h"

namespace {

// A settings file larger than this is not one of ours: it is not read into
// memory.
constexpr qint64 kLargestFile = qint64{16} << 20;

// Whether a value read back from the file is the one stored: the file keeps
// texts, so a list of one text comes back as the text, an empty one as
// nothing.
bool SameValue(const QVariant& stored, const QVariant& read) {
  if (stored == read) return true;
  if (stored.typeId() == QMetaType::QByteArray || read.typeId() == QMetaType::QByteArray)
    return false;
  return stored.toStringList() == read.toStringList();
}

EngineObject* FileSys() {
  return g_FileSysModule != nullptr ? g_FileSysModule : &FileSysModule;
}

QVariantMap ValuesOf(const QSettings& settings) {
  QVariantMap values;
  for (const QString& key : settings.allKeys())
    values.insert(key, settings.value(key));
  return values;
}

enum class FileRead {
  kMissing,     // no file at the path: no values
  kRead,        // every value read
  kUnreadable,  // error tells why (errno; 0: not a regular file, or too large to be ours)
  kDamaged,     // the values that could be read; the toolkit found the rest malformed
  kNoCopy,      // no working copy to read it through could be made
};

// The values of the settings file as it is now. It is read through a copy of
// its own under a new name: under the file's name the toolkit may answer
// from what it read of it before.
FileRead ReadSettingsFile(const QString& path, QVariantMap* values, int* error) {
  values->clear();
  *error = 0;
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) (void)close(fd);
    }
  };
  // Non-blocking: a pipe or a device at the name is never waited on.
  const Descriptor file{
      open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    *error = errno;
    return *error == ENOENT ? FileRead::kMissing : FileRead::kUnreadable;
  }
  struct stat st {};
  if (fstat(file.fd, &st) != 0) {
    *error = errno;
    return FileRead::kUnreadable;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kLargestFile) return FileRead::kUnreadable;
  QByteArray bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return FileRead::kUnreadable;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<qsizetype>(n));
    if (bytes.size() > kLargestFile) return FileRead::kUnreadable;
  }
  const QString copy = LocalFile_NewWorkingFileBeside(path);
  if (copy.isEmpty()) return FileRead::kNoCopy;
  FileRead result = FileRead::kNoCopy;
  {
    QFile out(copy);
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush()) {
      out.close();
      const QSettings parsed(copy, QSettings::IniFormat);
      *values = ValuesOf(parsed);
      result = parsed.status() == QSettings::NoError ? FileRead::kRead : FileRead::kDamaged;
    }
  }
  QFile::remove(copy);
  return result;
}

// The recent-files list merged by its entries (texts, or the bytes of names
// that are not UTF-8) over the file's.
QVariant MergedRecent(const QVariant& base, const QVariant& mine, const QVariant& theirs) {
  auto entries = [](const QVariant& value) {
    std::vector<std::string> out;
    for (const QVariant& item : QtSettingsStore::ListItems(value)) {
      const bool bytes = item.typeId() == QMetaType::QByteArray;
      out.push_back((bytes ? "b" : "s") +
                    (bytes ? item.toByteArray() : item.toString().toUtf8()).toStdString());
    }
    return out;
  };
  QVariantList merged;
  for (const std::string& entry :
       Prefs_MergeRecent(entries(base), entries(mine), entries(theirs), kPrefsRecentFiles)) {
    const QByteArray text = QByteArray::fromStdString(entry.substr(1));
    merged << (entry[0] == 'b' ? QVariant(text) : QVariant(QString::fromUtf8(text)));
  }
  return merged;
}

// The value to store of a value this copy changed: its own, the Preferences
// record merged field by field over the file's, the recent files entry by
// entry.
QVariant Merged(const QString& key, const QVariant& base, const QVariant& mine,
                const QVariant& theirs) {
  if (key == QtSettingsStore::Key(kRecentSubkey, kRecentValueName))
    return MergedRecent(base, mine, theirs);
  if (key != QtSettingsStore::Key(kPrefsSubkey, kPrefsValueName) ||
      mine.typeId() != QMetaType::QByteArray)
    return mine;
  auto bytes = [](const QVariant& v) {
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
  };
  const QByteArray b = bytes(base), m = bytes(mine), t = bytes(theirs);
  auto span = [](const QByteArray& a) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(a.constData()),
                                         static_cast<std::size_t>(a.size()));
  };
  Preferences merged;
  if (!Prefs_Merge(span(b), span(m), span(t), &merged)) return mine;
  return QByteArray(reinterpret_cast<const char*>(merged.bytes.data()),
                    static_cast<qsizetype>(merged.bytes.size()));
}

}  // namespace

QString QtSettingsStore::Key(std::string_view subkey, std::string_view name) {
  return QString::fromUtf8(subkey.data(), static_cast<qsizetype>(subkey.size())) + u'/' +
         QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QVariantList QtSettingsStore::ListItems(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
    return value.toList();
  if (value.isValid()) return {value};
  return {};
}

QtSettingsStore::QtSettingsStore() {
  path_ = QSettings(QStringLiteral("Kelpo"), QStringLiteral("Kelpo")).fileName();
  work_ = LocalFile_NewWorkingFile();
  if (work_.isEmpty()) {
    // The values stay in memory only.
    settings_ = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
  } else {
    settings_ = std::make_unique<QSettings>(work_, QSettings::IniFormat);
  }
  // What can be read; a save says what cannot.
  int error = 0;
  (void)ReadSettingsFile(path_, &base_, &error);
  for (auto it = base_.cbegin(); it != base_.cend(); ++it)
    settings_->setValue(it.key(), it.value());
}

QtSettingsStore::~QtSettingsStore() {
  settings_.reset();
  if (!work_.isEmpty()) QFile::remove(work_);
}

bool QtSettingsStore::Save() {
  failure_ = StoreFailure{};
  error_.clear();
  const std::string file = path_.toUtf8().toStdString();
  auto fail = [&](StatusCode status, int systemError = 0) {
    failure_ = Store_Failure(status, file);
    if (systemError != 0) failure_.systemError = systemError;
    error_ = QString::fromUtf8(Store_Reason(failure_));
    return false;
  };
  const std::u16string folder = QFileInfo(path_).absolutePath().toStdU16String();
  if (IsFailure(FileSys_CreateFolderPath(FileSys(), folder.c_str())))
    return fail(kStoreFolderNotMade);
  // Copies take turns from before the file is read until it is replaced;
  // what failed is told by the caller, with the turn let go.
  FileTurnHeld turn;
  const std::u16string path = path_.toStdU16String();
  if (const StatusCode taken = FileTurn_Take(path.c_str(), turn.get()); taken != kOk)
    return fail(taken);
  QVariantMap theirs;
  int err = 0;
  switch (ReadSettingsFile(path_, &theirs, &err)) {
    case FileRead::kMissing:
    case FileRead::kRead:
      break;
    case FileRead::kUnreadable:
      return fail(kStoreUnreadable, err);
    case FileRead::kDamaged:
      return fail(kStoreDamaged);
    case FileRead::kNoCopy:
      return fail(kStoreNoWorkingCopy);
  }
  // Each value this copy changed since it loaded or last stored it goes over
  // the file's values; one it removed goes.
  const QVariantMap mine = ValuesOf(*settings_);
  QStringList keys = base_.keys() + mine.keys();
  keys.removeDuplicates();
  QVariantMap values = theirs;
  QStringList changed;
  for (const QString& key : keys) {
    const auto had = base_.constFind(key);
    const auto has = mine.constFind(key);
    if (had != base_.cend() && has != mine.cend() && SameValue(*has, *had)) continue;
    changed << key;
    if (has == mine.cend())
      values.remove(key);
    else
      values.insert(key, Merged(key, base_.value(key), *has, theirs.value(key)));
  }
  if (!Write(values)) {
    const int replaceError = FileSys_LastReplaceError();
    return fail(kStoreNotWrittenWhole, replaceError);
  }
  const QString recent = Key(kRecentSubkey, kRecentValueName);
  for (const QString& key : changed) {
    if (key == recent && values.contains(key)) {
      // The copy goes on from the list as stored, other copies' files in it.
      settings_->setValue(key, values.value(key));
      base_.insert(key, values.value(key));
    } else if (const auto has = mine.constFind(key); has != mine.cend()) {
      base_.insert(key, *has);
    } else {
      base_.remove(key);
    }
  }
  return true;
}

bool QtSettingsStore::Write(const QVariantMap& values) {
  // Beside the file, where its replacement goes anyway: no temporary folder
  // can stop the save.
  const QString copy = LocalFile_NewWorkingFileBeside(path_);
  if (copy.isEmpty()) return false;
  const QString check = LocalFile_NewWorkingFileBeside(path_);
  bool same = false;
  {
    QSettings out(copy, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
      out.setValue(it.key(), it.value());
    out.sync();
    // The copy as it reached the disk must hold every value. It is read
    // under a name of its own: under the copy's name the toolkit would
    // answer from what it holds in memory.
    if (out.status() == QSettings::NoError && !check.isEmpty() && QFile::remove(check) &&
        QFile::link(copy, check)) {
      const QSettings written(check, QSettings::IniFormat);
      const QStringList keys = written.allKeys();
      same = written.status() == QSettings::NoError && keys.size() == values.size();
      for (qsizetype i = 0; same && i < keys.size(); ++i) {
        const auto it = values.constFind(keys[i]);
        same = it != values.cend() && SameValue(*it, written.value(keys[i]));
      }
    }
  }
  if (!check.isEmpty()) QFile::remove(check);
  QByteArray bytes;
  if (same) {
    QFile file(copy);
    same = file.open(QIODevice::ReadOnly);
    if (same) bytes = file.readAll();
    same = same && file.error() == QFileDevice::NoError && bytes.size() <= 0x7FFFFFFF;
  }
  QFile::remove(copy);
  if (!same) return false;
  const std::u16string target = path_.toStdU16String();
  return FileSys_ReplaceFile(FileSys(), target.c_str(), bytes.constData(),
                             static_cast<std::uint32_t>(bytes.size())) == kOk;
}

bool QtSettingsStore::Exists() const {
  return !settings_->allKeys().isEmpty();
}

bool QtSettingsStore::ReadBinary(std::string_view subkey, std::string_view name,
                                 std::vector<std::uint8_t>* out) const {
  const QVariant v = settings_->value(Key(subkey, name));
  if (v.typeId() != QMetaType::QByteArray) return false;
  const QByteArray bytes = v.toByteArray();
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool QtSettingsStore::ReadU32(std::string_view subkey, std::string_view name,
                              std::uint32_t* out) const {
  const QVariant v = settings_->value(Key(subkey, name));
  if (!v.isValid() || v.typeId() == QMetaType::QByteArray) return false;
  bool ok = false;
  const qulonglong n = v.toString().toULongLong(&ok);
  if (!ok || n > 0xFFFFFFFFull) return false;
  *out = static_cast<std::uint32_t>(n);
  return true;
}

bool QtSettingsStore::ReadString(std::string_view subkey, std::string_view name,
                                 std::string* out) const {
  const QVariant v = settings_->value(Key(subkey, name));
  if (v.typeId() != QMetaType::QString) return false;
  *out = v.toString().toStdString();
  return true;
}

bool QtSettingsStore::WriteBinary(std::string_view subkey, std::string_view name,
                                  const std::uint8_t* data, std::size_t size) {
  settings_->setValue(Key(subkey, name), QByteArray(reinterpret_cast<const char*>(data),
                                                    static_cast<qsizetype>(size)));
  return true;
}

bool QtSettingsStore::WriteU32(std::string_view subkey, std::string_view name,
                               std::uint32_t value) {
  settings_->setValue(Key(subkey, name), QString::number(value));
  return true;
}

bool QtSettingsStore::WriteString(std::string_view subkey, std::string_view name,
                                  std::string_view value) {
  settings_->setValue(Key(subkey, name),
                      QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
  return true;
}
