/*
 * Starts the program. ParseCommandLine splits main's arguments into documents, the reader's own
 * flags and the toolkit's options, using the options table to decide which dash arguments pass to
 * the toolkit and whether a value follows. CheckFolderVariables and StartEngine check the
 * environment and register the engine's modules. FindProgramFolders locates the program and help
 * folders and stores them in one static that ProgramPaths reads back. StartReader finds the
 * folders, then creates and shows the main window and opens the documents.
 */
#include "app/program/startup.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <cstdlib>
#include <string_view>

#include "app/core/help_topics.h"
#include "app/device/win_device.h"
#include "app/ui/message_box.h"
#include "app/window/local_files.h"
#include "engine/runtime/path_folders.h"
#include "engine/startup/engine_start.h"

namespace {

ProgramFolders& Folders() {
  // One shared instance, so the reference FindProgramFolders returns stays valid and ProgramPaths
  // sees its latest answer.
  static ProgramFolders folders;
  return folders;
}

// Joined parts come with '\' between them; the file system here takes '/'.
QString FromComposed(const char16_t* text, std::uint32_t length) {
  QString s = QString::fromUtf16(text, static_cast<qsizetype>(length));
  s.replace(u'\\', u'/');
  return s;
}

// The toolkit's own options, as it takes them out of a command line (its
// application objects and its X platform; "--name" counts as "-name"). One
// with a value takes the next argument whatever it holds; -style,
// -stylesheet and -qmljsdebugger also come as "-name=value". On other
// platforms the toolkit leaves the X platform's options unused.
struct ToolkitOption {
  std::string_view name;
  bool value;   // takes the next argument
  bool joined;  // also "-name=value"
};
// Options are tried in order. -style does not catch "-stylesheet=x": the character after "-style"
// is 's', not '=', and the whole argument differs, so the search goes on to -stylesheet.
constexpr ToolkitOption kToolkitOptions[] = {
    {"-platform", true, false},
    {"-platformpluginpath", true, false},
    {"-platformtheme", true, false},
    {"-plugin", true, false},
    {"-qmljsdebugger", true, true},
    {"-qwindowgeometry", true, false},
    {"-qwindowicon", true, false},
    {"-qwindowtitle", true, false},
    {"-reverse", false, false},
    {"-session", true, false},
    {"-testability", false, false},
    {"-style", true, true},
    {"-stylesheet", true, true},
    {"-widgetcount", false, false},
    // The X platform's.
    {"-display", true, false},
    {"-geometry", true, false},
    {"-title", true, false},
    {"-icon", true, false},
    {"-name", true, false},
    {"-visual", true, false},
    {"-nograb", false, false},
    {"-dograb", false, false},
};

// The toolkit's option an argument is (null when none), and whether its
// value is joined to it.
const ToolkitOption* FindToolkitOption(std::string_view argument, bool* joined) {
  // One dash is dropped from a double-dash argument, so "--platform" matches -platform; "--",
  // "--help" and "--version" never reach here.
  if (argument.starts_with("--")) argument.remove_prefix(1);
  for (const ToolkitOption& option : kToolkitOptions) {
    *joined = option.joined && argument.starts_with(option.name) &&
              argument.size() > option.name.size() && argument[option.name.size()] == '=';
    if (*joined || argument == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  // Everything gathered so far, the toolkit list included, is cleared, so a refused line carries
  // only its error.
  auto refuse = [&line](const QString& why) {
    line = {};
    line.error = why;
    return line;
  };
  // The program's name leads the toolkit's list, as in argv.
  if (argc > 0) line.toolkit.push_back(argv[0]);
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    // After "--", and for any argument not beginning with '-', the argument is a document; a lone
    // "-" is refused as an unknown option.
    if (!options || !argument.starts_with('-')) {
      // A file name need not be valid UTF-8: it is kept as the bytes given.
      line.documents << LocalFile_FromBytes(QByteArray(argv[i]));
      continue;
    }
    if (argument == "--") {
      options = false;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      line.help = true;
      continue;
    }
    if (argument == "--version") {
      line.version = true;
      continue;
    }
    bool joined = false;
    const ToolkitOption* option = FindToolkitOption(argument, &joined);
    if (option == nullptr) {
      return refuse(QStringLiteral("unknown option '%1' (a document whose name begins with '-' "
                                   "goes after \"--\")")
                        .arg(LocalFile_FromBytes(QByteArray(argv[i]))));
    }
    line.toolkit.push_back(argv[i]);
    // Flags and "-name=value" forms take no next argument; any other option consumes the following
    // argument as its value, whatever it begins with.
    if (!option->value || joined) continue;
    if (i + 1 == argc) {
      return refuse(QStringLiteral("the option '%1' needs a value")
                        .arg(LocalFile_FromBytes(QByteArray(argv[i]))));
    }
    line.toolkit.push_back(argv[++i]);
    // Only the separate-value form sets these; neither option is marked joined in the table.
    if (option->name == "-platform") line.platform = argv[i];
    if (option->name == "-display") line.display = argv[i];
  }
  // The list ends in a null, as argv does.
  line.toolkit.push_back(nullptr);
  return line;
}

QString CommandLineUsage() {
  return QStringLiteral(
      "Usage: kelpo [option...] [document...]\n"
      "Opens each document (.pdb or .txt) in a window of its own.\n"
      "  -h, --help  show this text and end\n"
      "  --version   show the program's version and end\n"
      "  --          every argument after it names a document\n"
      "The toolkit's own options are taken too, such as -platform NAME,\n"
      "-display NAME, -style NAME and -reverse.\n");
}

QString CommandLineVersion() {
  return QStringLiteral("kelpo " KELPO_VERSION "\n");
}

bool CheckFolderVariables(std::FILE* errors) {
  std::array<RelativeFolderVariable, kFolderVariableCount> found{};
  // found has room for every folder variable; count says how many entries were filled.
  const std::uint32_t count = Path_RelativeFolderVariables(found.data());
  bool refused = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const RelativeFolderVariable& v = found[i];
    // Every variable is reported before the answer is decided; a single refused one makes it
    // false.
    refused = refused || v.refused;
    std::fprintf(errors, "kelpo: %s is \"%s\", a relative path; %s\n", v.name, v.value,
                 v.refused ? "it must name a folder from the root (/...). The reader did not start."
                           : "it is ignored, and the default folder is used.");
  }
  // After every line is written: the values are the environment's own.
  for (std::uint32_t i = 0; i < count; ++i)
    if (!found[i].refused) (void)unsetenv(found[i].name);
  return !refused;
}

bool StartEngine() {
  Core_SetHostDeviceModule(&WinDeviceModule);
  return !IsFailure(Core_RegisterAllModules());
}

const ProgramFolders& FindProgramFolders(ModuleDirectoryFinder find) {
  if (find == nullptr) find = &Path_GetModuleDirectory;
  ProgramFolders& folders = Folders();
  // Earlier answers are cleared, so a failed lookup leaves every folder empty rather than stale.
  folders = {};
  char16_t program[kPathBufferSize] = {};
  std::uint32_t length = 0;
  if (!find(program, &length)) {
    Message_Show(nullptr, QStringLiteral("Failed to get application path"), QMessageBox::Warning);
    return folders;
  }
  folders.program = FromComposed(program, length);
  char16_t help[kPathBufferSize];
  std::uint32_t needed = 0;
  // A help folder whose path does not fit stays unset.
  if (!Path_Compose(help, kPathBufferSize, program, u"help", nullptr, nullptr, nullptr, &needed))
    return folders;
  // needed is taken to count the terminating null, so one is subtracted from the length.
  folders.help = FromComposed(help, needed - 1);
  folders.installedHelp =
      QDir::cleanPath(folders.program + QStringLiteral("/" KELPO_INSTALLED_HELP));
  // The build folder's help is kept when it holds the contents page. The installed folder replaces
  // it only when the build's lacks the page and the installed one has it; when neither does, help
  // stays the program's own "help" path.
  if (!HoldsHelp(folders.help) && HoldsHelp(folders.installedHelp))
    folders.help = folders.installedHelp;
  return folders;
}

bool HoldsHelp(const QString& folder) {
  // An empty folder is never a help set, so the page name alone is not looked up relative to the
  // working folder.
  return !folder.isEmpty() &&
         QFileInfo::exists(folder + u'/' + QString::fromUtf8(kHelpContentsPage));
}

const ProgramFolders& ProgramPaths() {
  return Folders();
}

std::unique_ptr<ReaderWindow> StartReader(QtSettingsStore* settings, Preferences* prefs,
                                          WindowState* windowState, const QStringList& documents,
                                          ModuleDirectoryFinder find) {
  (void)FindProgramFolders(find);
  // The folders are found before the window exists, so the help they name is known from the
  // window's first moment.
  auto frame = std::make_unique<ReaderWindow>(settings, prefs, windowState);
  frame->CheckSizeBudget();
  frame->show();
  // Documents are opened only after the window is shown, so a document that fails to open is
  // reported over a visible window.
  frame->OpenDocumentFiles(documents);
  return frame;
}
