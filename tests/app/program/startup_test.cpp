// The program's start-up as main runs it: the program folder and the help
// folder (the program's own, else the installed one), the failure to find the program folder told
// and survived, and the size-budget question asked before any document window exists; the engine's
// module table is whole after start-up. The command line: what ends the program, and what is only
// reported.
#include "app/program/startup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/win_device.h"
#include "app/window/kelpo_view.h"
#include "engine/runtime/module_table.h"
#include "tests/app/support/modal_script.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using modal_script::AnswerMessage;
using modal_script::WhenModal;

class StartupTest : public ReaderTest {
 protected:
  void TearDown() override { modal_script::CancelPending(); }
};

TEST_F(StartupTest, HelpFolderIsTheHelpFolderUnderTheProgramFolder) {
  const auto frame = StartReader(&settings_, &prefs_, &windowState_, {});
  const QString program = QCoreApplication::applicationDirPath();
  EXPECT_EQ(ProgramPaths().program.toStdString(), program.toStdString());
  EXPECT_EQ(ProgramPaths().help.toStdString(), (program + "/help").toStdString());
  EXPECT_TRUE(frame->isVisible());
}

// The folder FindProgramFolders is given as the program's (the finder is a
// plain function).
std::u16string& FakeProgramFolder() {
  static std::u16string folder;
  return folder;
}

bool FindFakeProgramFolder(char16_t* buffer, std::uint32_t* length) {
  const std::u16string& folder = FakeProgramFolder();
  std::copy(folder.begin(), folder.end(), buffer);
  buffer[folder.size()] = 0;
  *length = static_cast<std::uint32_t>(folder.size());
  return true;
}

// The help is taken from the program's own folder when it is there (a build
// folder), else from where an installed program keeps its data, found from
// the program's folder: <prefix>/bin and <prefix>/share/kelpo/help.
TEST_F(StartupTest, HelpFolderIsTheProgramsOwnElseTheInstalledOne) {
  struct Case {
    const char* what;
    bool own;        // <prefix>/bin/help/index.html
    bool ownFolder;  // <prefix>/bin/help, perhaps empty
    bool installed;  // <prefix>/share/kelpo/help/index.html
    const char* expected;
  };
  const Case cases[] = {
      {"a build folder", true, true, false, "/bin/help"},
      {"both: the program's own first", true, true, true, "/bin/help"},
      {"installed", false, false, true, "/share/kelpo/help"},
      {"an empty help folder beside the program", false, true, true, "/share/kelpo/help"},
      {"neither: the program's own is named", false, false, false, "/bin/help"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "prefix" + std::to_string(n++);
    const QString prefix = QString::fromStdString(files_.File(name));
    ASSERT_TRUE(QDir().mkpath(prefix + "/bin"));
    if (c.ownFolder) ASSERT_TRUE(QDir().mkpath(prefix + "/bin/help"));
    if (c.own) WriteFile(name + "/bin/help/index.html", "<p>beside the program</p>");
    if (c.installed) {
      ASSERT_TRUE(QDir().mkpath(prefix + "/share/kelpo/help"));
      WriteFile(name + "/share/kelpo/help/index.html", "<p>installed</p>");
    }
    FakeProgramFolder() = (prefix + "/bin").toStdU16String();
    const ProgramFolders& found = FindProgramFolders(&FindFakeProgramFolder);
    EXPECT_EQ(found.program.toStdString(), (prefix + "/bin").toStdString());
    EXPECT_EQ(found.help.toStdString(), (prefix + c.expected).toStdString());
  }
  (void)FindProgramFolders();  // the program's folders as found, for the tests after
}

TEST_F(StartupTest, ProgramFolderNotFoundIsToldAndTheProgramRunsOn) {
  AnswerMessage(QStringLiteral("Failed to get application path"), QMessageBox::Ok,
                QMessageBox::Warning);
  const QString doc = WriteFile("notes.txt", "Notes in plain text.\n");
  const auto frame = StartReader(&settings_, &prefs_, &windowState_, {doc},
                                 [](char16_t* buffer, std::uint32_t* length) {
                                   buffer[0] = 0;
                                   *length = 0;
                                   return false;
                                 });
  EXPECT_TRUE(ProgramPaths().program.isEmpty());
  EXPECT_TRUE(ProgramPaths().help.isEmpty());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->Views().size(), 1);
}

TEST_F(StartupTest, SizeBudgetIsAskedBeforeAnyDocumentIsOpened) {
  const QString folder = QString::fromStdString(data_.Path()) + "/Kelpo/Kelpo/Settings";
  ASSERT_TRUE(QDir().mkpath(folder));
  WriteFileBytes((folder + "/padding").toStdString(), std::string(4096, 'x'));
  prefs_.setLocalSettingsLimitKB(1);
  const QString doc = WriteFile("notes.txt", "Notes in plain text.\n");

  int windowsAtQuestion = -1;
  QString question;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    question = box->text();
    windowsAtQuestion = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* frame = dynamic_cast<MainFrame*>(w)) windowsAtQuestion += frame->Views().size();
    box->button(QMessageBox::No)->click();
  });
  const auto frame = StartReader(&settings_, &prefs_, &windowState_, {doc});
  EXPECT_TRUE(question.contains(QStringLiteral("above the 1 KB limit"))) << question.toStdString();
  EXPECT_EQ(windowsAtQuestion, 0);
  EXPECT_EQ(frame->Views().size(), 1);
  EXPECT_TRUE(QFile::exists(folder + "/padding"));  // No leaves every file
}

TEST_F(StartupTest, EveryModuleTableEntryIsFilledWithTheWindowDeviceAsOutput) {
  ASSERT_TRUE(StartEngine());
  for (int i = 0; i < kModuleTableSize; ++i)
    EXPECT_NE(*Core_ModuleTableEntry(i), nullptr) << "entry " << i;
  EXPECT_EQ(g_WinDeviceModule, &WinDeviceModule);
}

// A command line as main receives it, and what ParseCommandLine made of it
// (whose toolkit arguments point into it).
class ParsedLine {
 public:
  explicit ParsedLine(const std::vector<std::string>& arguments) : words_{"/usr/bin/kelpo"} {
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& w : words_)
      argv_.push_back(w.data());
    argv_.push_back(nullptr);
    line = ParseCommandLine(static_cast<int>(words_.size()), argv_.data());
  }
  ParsedLine(const ParsedLine&) = delete;
  ParsedLine& operator=(const ParsedLine&) = delete;
  char* program() const { return argv_.front(); }

  CommandLine line;

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// The command line as main receives it: the reader's options, its
// documents, the toolkit's options with their values (which go to the
// toolkit and nowhere else), and what cannot be processed.
TEST(CommandLineTest, OptionsDocumentsToolkitOptionsAndWhatCannotBeProcessed) {
  struct Case {
    std::vector<std::string> arguments;
    QStringList documents;
    bool help;
    std::vector<std::string> toolkit;  // after the program's name
    const char* error;                 // a part of the error, or null when the line is processed
    std::string platform;
    std::string display;
  };
  const Case cases[] = {
      {{}, {}, false, {}, nullptr, "", ""},
      {{"a.txt", "dir/b.pdb"}, {"a.txt", "dir/b.pdb"}, false, {}, nullptr, "", ""},
      {{"a.txt", "--help"}, {"a.txt"}, true, {}, nullptr, "", ""},
      {{"-h"}, {}, true, {}, nullptr, "", ""},
      // A name that is not UTF-8 is kept as its bytes ("caf", 0xE9).
      {{"caf\xe9.txt"},
       {QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".txt")},
       false,
       {},
       nullptr,
       "",
       ""},
      // After "--" everything is a document, options and "--" too, the
      // toolkit's as well.
      {{"--", "-dash.txt", "--help", "--"},
       {"-dash.txt", "--help", "--"},
       false,
       {},
       nullptr,
       "",
       ""},
      {{"--", "-platform", "x", "-reverse"},
       {"-platform", "x", "-reverse"},
       false,
       {},
       nullptr,
       "",
       ""},
      {{"a.txt", "--bogus", "b.txt"}, {}, false, {}, "unknown option '--bogus'", "", ""},
      {{"-p", "a.txt"}, {}, false, {}, "'-p'", "", ""},
      {{"-"}, {}, false, {}, "'-'", "", ""},
      // The toolkit's options, with the value that follows whatever it is.
      {{"-platform", "offscreen", "a.txt"},
       {"a.txt"},
       false,
       {"-platform", "offscreen"},
       nullptr,
       "offscreen",
       ""},
      {{"--platform", "xcb", "a.txt", "-display", ":3", "-platform", "wayland"},
       {"a.txt"},
       false,
       {"--platform", "xcb", "-display", ":3", "-platform", "wayland"},
       nullptr,
       "wayland",
       ":3"},
      {{"-qwindowtitle", "--help", "b.txt", "-name", "-"},
       {"b.txt"},
       false,
       {"-qwindowtitle", "--help", "-name", "-"},
       nullptr,
       "",
       ""},
      {{"-style=Fusion", "--stylesheet=a.qss", "-reverse", "--widgetcount", "-qmljsdebugger=port:1",
        "-style", "Windows", "-nograb"},
       {},
       false,
       {"-style=Fusion", "--stylesheet=a.qss", "-reverse", "--widgetcount", "-qmljsdebugger=port:1",
        "-style", "Windows", "-nograb"},
       nullptr,
       "",
       ""},
      // A value missing at the end; forms the toolkit does not take.
      {{"a.txt", "-platform"}, {}, false, {}, "'-platform' needs a value", "", ""},
      {{"--stylesheet"}, {}, false, {}, "'--stylesheet' needs a value", "", ""},
      {{"-platform=offscreen"}, {}, false, {}, "unknown option '-platform=offscreen'", "", ""},
      {{"-session=x"}, {}, false, {}, "unknown option '-session=x'", "", ""},
      {{"-styles"}, {}, false, {}, "unknown option '-styles'", "", ""},
      {{"-sync"}, {}, false, {}, "unknown option '-sync'", "", ""},
      {{"---platform", "x"}, {}, false, {}, "unknown option '---platform'", "", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments)
      shown += a + ' ';
    SCOPED_TRACE(shown);
    const ParsedLine parsed(c.arguments);
    const CommandLine& line = parsed.line;
    EXPECT_EQ(line.documents, c.documents);
    EXPECT_EQ(line.help, c.help);
    if (c.error != nullptr) {
      EXPECT_TRUE(line.error.contains(QString::fromUtf8(c.error))) << line.error.toStdString();
      EXPECT_TRUE(line.documents.isEmpty());
      continue;
    }
    EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    // The toolkit gets the program's name, its options, and a null.
    ASSERT_EQ(line.toolkit.size(), c.toolkit.size() + 2);
    EXPECT_EQ(line.toolkit.front(), parsed.program());
    EXPECT_EQ(line.toolkit.back(), nullptr);
    for (std::size_t i = 0; i < c.toolkit.size(); ++i)
      EXPECT_STREQ(line.toolkit[i + 1], c.toolkit[i].c_str());
    EXPECT_EQ(line.platform, c.platform);
    EXPECT_EQ(line.display, c.display);
  }
}

// --version is an option of the reader's own, answered like --help.
TEST(CommandLineTest, VersionIsAskedByItsOwnOption) {
  struct Case {
    std::vector<std::string> arguments;
    bool version;
    bool help;
    QStringList documents;
    const char* error;  // a part of the error, or null when the line is processed
  };
  const Case cases[] = {
      {{"--version"}, true, false, {}, nullptr},
      {{"a.txt", "--version"}, true, false, {"a.txt"}, nullptr},
      {{"--version", "--help"}, true, true, {}, nullptr},
      {{"--", "--version"}, false, false, {"--version"}, nullptr},
      {{"-version"}, false, false, {}, "unknown option '-version'"},
      {{"--versions"}, false, false, {}, "unknown option '--versions'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const ParsedLine parsed(c.arguments);
    const CommandLine& line = parsed.line;
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.documents, c.documents);
    if (c.error == nullptr)
      EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    else
      EXPECT_TRUE(line.error.contains(QString::fromUtf8(c.error))) << line.error.toStdString();
  }
  EXPECT_TRUE(CommandLineUsage().contains("--version"));
}

// What CheckFolderVariables wrote to its stream.
std::string Told(std::FILE* stream) {
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
    text += static_cast<char>(c);
  return text;
}

// Relative folder variables are told one a line: the reader's own override
// stops the start; an ignored XDG one leaves the environment, so that the
// toolkit (which would read it from the working folder) ignores it too.
TEST(FolderVariablesTest, RelativeOnesAreToldAndIgnoredOnesLeaveTheEnvironment) {
  ScopedEnv data("KELPO_DATA_HOME", "/an/absolute/data");
  ScopedEnv docs("KELPO_DOCUMENTS_DIR", std::nullopt);
  ScopedEnv xdgData("XDG_DATA_HOME", std::nullopt);
  ScopedEnv xdgCache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv tmp("TMPDIR", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", "config");
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> told(std::tmpfile(), &std::fclose);
  ASSERT_NE(told, nullptr);
  EXPECT_TRUE(CheckFolderVariables(told.get()));
  EXPECT_EQ(Told(told.get()),
            "kelpo: XDG_CONFIG_HOME is \"config\", a relative path; it is ignored, and the "
            "default folder is used.\n");
  EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
  EXPECT_STREQ(std::getenv("KELPO_DATA_HOME"), "/an/absolute/data");

  ScopedEnv relative("KELPO_DATA_HOME", "data");
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> refused(std::tmpfile(), &std::fclose);
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(CheckFolderVariables(refused.get()));
  EXPECT_EQ(Told(refused.get()),
            "kelpo: KELPO_DATA_HOME is \"data\", a relative path; it must name a folder from the "
            "root (/...). The reader did not start.\n");
}

// The real program: a command line it cannot process ends it at once with
// status 2 and the reason, before any setting is written; the toolkit's own
// options are not the reader's to refuse; a document that cannot be opened
// is only reported and the program runs on.
TEST_F(StartupTest, TheRealProgramEndsOnACommandLineItCannotProcess) {
  const QString home = QString::fromStdString(files_.Path()) + "/home";
  ASSERT_TRUE(QDir().mkpath(home));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("KELPO_DATA_HOME", home + "/data");
  auto run = [&](const QStringList& arguments, QProcess* process) {
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(KELPO_READER), arguments);
    return process->waitForStarted(10000);
  };

  QProcess refused;
  ASSERT_TRUE(run({"--bogus", "notes.txt"}, &refused));
  ASSERT_TRUE(refused.waitForFinished(30000));
  EXPECT_EQ(refused.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(refused.exitCode(), kCommandLineFailure);
  const QString error = QString::fromLocal8Bit(refused.readAllStandardError());
  // The toolkit may warn first; the reader's reason is a line of its own.
  EXPECT_TRUE(error.contains(QRegularExpression("(^|\\n)kelpo: unknown option '--bogus'")))
      << error.toStdString();
  EXPECT_TRUE(error.contains("Usage: kelpo")) << error.toStdString();
  EXPECT_TRUE(refused.readAllStandardOutput().isEmpty());
  // Neither the preferences nor the engine's settings folder were touched.
  EXPECT_FALSE(QFile::exists(home + "/config/Kelpo"));
  EXPECT_FALSE(QFile::exists(home + "/data"));

  QProcess help;
  ASSERT_TRUE(run({"-platform", "offscreen", "--help"}, &help));
  ASSERT_TRUE(help.waitForFinished(30000));
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_TRUE(help.readAllStandardOutput().startsWith("Usage: kelpo"));
  EXPECT_FALSE(help.readAllStandardError().contains("kelpo:"));

  // The version: the program's name and a version of three numbers, one
  // line (which version the install test checks against the project's).
  QProcess version;
  ASSERT_TRUE(run({"--version"}, &version));
  ASSERT_TRUE(version.waitForFinished(30000));
  EXPECT_EQ(version.exitCode(), 0);
  const QString versionLine = QString::fromLocal8Bit(version.readAllStandardOutput());
  EXPECT_TRUE(
      QRegularExpression("^kelpo [0-9]+\\.[0-9]+\\.[0-9]+\\n$").match(versionLine).hasMatch())
      << versionLine.toStdString();
  EXPECT_FALSE(QFile::exists(home + "/config/Kelpo"));

  // A missing document is the documents' problem, not the command line's:
  // the reader stays up (showing the message) until it is ended here.
  QProcess missing;
  ASSERT_TRUE(run({home + "/no-such-book.pdb"}, &missing));
  // It got past the command line once its settings exist (at most 30 s on a
  // loaded machine), and it is still up a second later.
  for (int i = 0; i < 300 && !QFile::exists(home + "/data"); ++i)
    missing.waitForFinished(100);
  EXPECT_TRUE(QFile::exists(home + "/data"));
  EXPECT_FALSE(missing.waitForFinished(1000)) << "ended with " << missing.exitCode() << ": "
                                              << missing.readAllStandardError().toStdString();
  missing.kill();
  missing.waitForFinished(10000);
}

}  // namespace
