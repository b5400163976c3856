// Nothing about the temporary folder stops the preferences from being saved:
// their working copies are written beside the preferences file, where the
// new file goes anyway, and a killed save's copy goes with the next save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/core/prefs.h"
#include "app/window/qt_settings_store.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class SettingsTempFolderTest : public testing::Test, public ReaderFolders {
 protected:
  std::string Conf() const { return config_.Path() + "/Kelpo/Kelpo.conf"; }
};

// A temporary folder that is missing, a regular file, or whose private
// folder another user made first (a folder of theirs, a link): the
// preferences are saved all the same, and nothing is written there.
TEST_F(SettingsTempFolderTest, ABrokenTemporaryFolderStopsNoSave) {
  TempDir tmp;
  const std::string own = tmp.File("kelpo-" + std::to_string(getuid()));
  struct Case {
    const char* what;
    std::string tmpdir;
    void (*make)(const std::string& own, const std::string& tmpdir);
  };
  const Case cases[] = {
      {"missing", tmp.File("missing"), [](const std::string&, const std::string&) {}},
      {"a regular file", tmp.File("file"),
       [](const std::string&, const std::string& t) { WriteFileBytes(t, "x"); }},
      {"another user's folder", tmp.Path(),
       [](const std::string& o, const std::string&) {
         fs::create_directory(o);
         if (geteuid() == 0) (void)!chown(o.c_str(), 1002, 1002);
       }},
      {"a link", tmp.Path(),
       [](const std::string& o, const std::string&) {
         fs::create_directory_symlink("/nowhere", o);
       }},
  };
  int speed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(own);
    c.make(own, c.tmpdir);
    ScopedEnv env("TMPDIR", c.tmpdir);
    Preferences changed = prefs_;
    changed.setAutoScrollSpeed(++speed);
    {
      QtSettingsStore settings;
      EXPECT_TRUE(Prefs_SaveAll(settings, &changed, windowState_))
          << settings.errorText().toStdString();
    }
    QtSettingsStore reread;
    Preferences back;
    WindowState state;
    Prefs_LoadAll(reread, &back, &state);
    EXPECT_EQ(back.autoScrollSpeed(), speed);
    // Nothing but the preferences file (and its folder's turn, gone) beside it.
    for (const auto& e : fs::directory_iterator(config_.Path() + "/Kelpo"))
      EXPECT_EQ(e.path().filename(), "Kelpo.conf");
  }
}

}  // namespace
