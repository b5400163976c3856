// The program's start-up: the program folder and the help folder (beside
// the program, or where an installed program keeps its data), the main
// window with the size budget of the local settings checked as it is
// created, and then the documents named on the command line.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/program/reader_dialogs.h"

// What the command line asks for. Every argument names a document, except
// the options: -h or --help for the usage; --version for the version (the
// usage when both are asked for); "--", after which every argument is a
// document whatever it begins with; and the toolkit's own options
// (-platform NAME, -display NAME, -style NAME, ... as the toolkit takes them
// out of a command line), which go to the toolkit with their values. An
// option the reader does not know, or a toolkit option without its value, is
// a command line it cannot process: the program ends before any window or
// setting is touched. A named document that cannot be opened is not such a
// failure: the main window reports it and runs on.
struct CommandLine {
  QStringList documents;
  bool help = false;
  bool version = false;
  QString error;  // why the command line cannot be processed; empty when it can
  // For the toolkit's application object: the program's name and the
  // toolkit's options with their values, as given, then a null. The toolkit
  // sees no document, so none is taken for one of its options.
  std::vector<char*> toolkit;
  // The window system and the X display the toolkit's options name
  // (-platform, -display; the last one given counts); empty when none.
  std::string platform;
  std::string display;
};
// Reads main's argc and argv. It needs no application object, so that
// --help, --version and a command line that cannot be processed are
// answered with no window system to reach. toolkit points into argv.
CommandLine ParseCommandLine(int argc, char** argv);
// The usage text --help prints, ending in a line end.
QString CommandLineUsage();
// The line --version prints: the program's name and version, ending in a
// line end.
QString CommandLineVersion();
// How main ends a command line it cannot process, and a folder variable it
// refuses.
constexpr int kCommandLineFailure = 2;

// Tells on errors, one line each, of the folder variables that hold a
// relative path (Path_RelativeFolderVariables): the reader's own overrides
// are refused, and the answer is then false; the XDG base directories and
// TMPDIR are ignored, and are taken out of the environment so that the
// toolkit ignores them too (it would read them from the working folder).
bool CheckFolderVariables(std::FILE* errors);

// Brings the engine up with the window device as its output device: the five
// registration calls fill the module table. False when the engine could not
// start.
bool StartEngine();

struct ProgramFolders {
  QString program;  // empty when it could not be found
  // The help set: the "help" folder in the program folder (where a build
  // puts it), else the one an installed program has under its prefix
  // (../share/kelpo/help from the program folder), whichever holds the help's
  // contents page first; the program's own when neither does. Empty with the
  // program folder.
  QString help;
  // Where an installed program keeps its help; empty with the program folder.
  QString installedHelp;
};

// How the program's folder is found (the engine's answer; tests hand in a
// failing one).
using ModuleDirectoryFinder = bool (*)(char16_t* buffer, std::uint32_t* length);

// Finds the program folder; when it cannot be found the user is told
// "Failed to get application path" and both folders stay empty (the program
// runs on without help). The answer is also kept for ProgramPaths().
const ProgramFolders& FindProgramFolders(ModuleDirectoryFinder find = nullptr);
// What FindProgramFolders found last.
const ProgramFolders& ProgramPaths();
// Whether a folder holds a help set (its contents page).
bool HoldsHelp(const QString& folder);

// Finds the program's folders (with find), creates the main window, offers to prune the local
// settings when they are over their budget (before any document holds its settings open), shows the
// window and opens the documents.
std::unique_ptr<ReaderWindow> StartReader(QtSettingsStore* settings, Preferences* prefs,
                                          WindowState* windowState, const QStringList& documents,
                                          ModuleDirectoryFinder find = nullptr);
