// The settings key on QSettings (organisation and application "Kelpo"; on
// Linux ~/.config/Kelpo/Kelpo.conf). Binary values are byte arrays; numbers
// and texts come back from the file as texts, so a u32 is read from either.
//
// Several copies of the program (of one user) share the file. A store holds
// its copy's values and remembers each one as the copy loaded or last stored
// it; a save writes what this copy changed since over the file as it is then:
// a value this copy changed as the copy has it (the Preferences record field
// by field, Prefs_Merge; the recent-files list entry by entry,
// Prefs_MergeRecent, which the copy then holds as stored), every other value
// as the file holds it, so that what another copy stored meanwhile stays. A
// value changed by both is as the last save has it. The savers take the
// file's writers' turn (FileTurn_Take: never a lock of the settings file
// itself, which anyone may read or hold), held from the read of the file to
// its replacement.
//
// The file is never written by the toolkit in place: the new values go into
// a working copy beside the settings file (where its replacement goes
// anyway, so that no temporary folder can stop a save), which is checked
// against them (a short write, a full disk or a failed flush shows there),
// and then replace the settings file in one step through the engine, whose
// every write and flush is checked. A file that cannot be read, or that the
// toolkit finds damaged, is not written over. Whatever fails, the old file
// stays whole, the save answers false and says why (errorText(), failure()), and the
// store keeps its copy's values and what it changed for a later save.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>

#include "app/core/prefs.h"
#include "app/core/store_failure.h"

class QtSettingsStore : public KeyValueStore {
 public:
  QtSettingsStore();
  ~QtSettingsStore() override;
  QtSettingsStore(const QtSettingsStore&) = delete;
  QtSettingsStore& operator=(const QtSettingsStore&) = delete;
  bool Exists() const override;
  bool ReadBinary(std::string_view subkey, std::string_view name,
                  std::vector<std::uint8_t>* out) const override;
  bool ReadU32(std::string_view subkey, std::string_view name, std::uint32_t* out) const override;
  bool ReadString(std::string_view subkey, std::string_view name, std::string* out) const override;
  // Writes keep the value for the next Save (Commit).
  bool WriteBinary(std::string_view subkey, std::string_view name, const std::uint8_t* data,
                   std::size_t size) override;
  bool WriteU32(std::string_view subkey, std::string_view name, std::uint32_t value) override;
  bool WriteString(std::string_view subkey, std::string_view name, std::string_view value) override;
  bool Commit() override { return Save(); }
  // Stores what this copy changed over the settings file in one step; false,
  // with the file untouched, when any part of that failed.
  bool Save();
  // Why the last Save failed, as a clause of a message ("it is damaged ...");
  // empty after one that went through.
  const QString& errorText() const { return error_; }
  // What failed in the last Save (status kOk after one that went through),
  // for its message (Store_Message).
  const StoreFailure& failure() const { return failure_; }
  // This copy's values; changes made here reach the file with the next Save.
  QSettings& settings() { return *settings_; }
  // The settings file.
  const QString& fileName() const { return path_; }
  // The toolkit's key of a value: "subkey/name".
  static QString Key(std::string_view subkey, std::string_view name);
  // A list value's items: a list of one item reads back from the file as the
  // item, an empty one as nothing.
  static QVariantList ListItems(const QVariant& value);

 private:
  // The working copy of the values checked, then the settings file replaced.
  bool Write(const QVariantMap& values);

  QString path_;
  QString work_;  // the working copy of this copy's values; empty when none could be made
  std::unique_ptr<QSettings> settings_;
  QVariantMap base_;  // each value as this copy loaded or last stored it
  QString error_;
  StoreFailure failure_;
};
