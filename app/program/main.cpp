// The program: brings the engine up with the window device, loads the
// preferences, finds the program's folders, shows the main window with the documents named on the
// command line, and on exit saves the preferences and window state.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "app/core/store_failure.h"
#include "app/core/strings.h"
#include "app/program/startup.h"
#include "app/ui/message_box.h"
#include "app/ui/program_icon.h"
#include "app/window/local_files.h"
#include "app/window/qt_settings_store.h"
#include "engine/startup/engine_start.h"

namespace {

// The command line, read before the toolkit is up.
CommandLine& Line() {
  static CommandLine line;
  return line;
}

// The window system the toolkit is about to use: -platform, else
// QT_QPA_PLATFORM; empty for the toolkit's default.
QByteArray PlatformNamed() {
  if (!Line().platform.empty()) return QByteArray::fromStdString(Line().platform);
  return qgetenv("QT_QPA_PLATFORM");
}

// Whether a window system can be reached: Qt would abort without one.
bool DisplayAvailable() {
  if (!PlatformNamed().isEmpty()) return true;  // chosen by the user
  return !Line().display.empty() || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The window system the toolkit is about to connect to, for the one line
// that says it cannot be reached.
QByteArray DisplayNamed() {
  const QByteArray platform = PlatformNamed();
  auto quoted = [](const QByteArray& name) { return '"' + name + '"'; };
  if (platform.isEmpty() || platform.startsWith("xcb")) {
    const QByteArray display = QByteArray::fromStdString(Line().display);
    return "the display " + quoted(display.isEmpty() ? qgetenv("DISPLAY") : display);
  }
  if (platform.startsWith("wayland")) {
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    return "the Wayland display " + quoted(wayland.isEmpty() ? "wayland-0" : wayland);
  }
  return "the window system " + quoted(platform);
}

// While the toolkit connects to the window system its messages are held
// back: when it cannot connect it would print several lines and abort; the
// reader says in one line what it could not reach and ends. Once connected,
// what was held goes out as usual.
QStringList& HeldMessages() {
  static QStringList held;
  return held;
}

void WhileConnecting(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) {
    HeldMessages() << text;
    return;
  }
  std::fprintf(stderr, "kelpo: cannot reach %s; the reader needs a running graphical session.\n",
               DisplayNamed().constData());
  std::fflush(stderr);
  std::_Exit(1);
}

// Text for the terminal, with the bytes of a file name that is not valid
// UTF-8 given back as they were.
QByteArray Terminal(const QString& text) {
  QByteArray bytes;
  return LocalFile_ToBytes(text, &bytes) ? bytes : text.toLocal8Bit();
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before the toolkit is up: the usage, the
  // version and the reason a command line cannot be processed need no
  // window system. It ends the program then before the engine, the settings
  // or a window are touched.
  CommandLine& line = Line();
  line = ParseCommandLine(argc, argv);
  if (!line.error.isEmpty()) {
    std::fprintf(stderr, "kelpo: %s\n%s", Terminal(line.error).constData(),
                 CommandLineUsage().toLocal8Bit().constData());
    return kCommandLineFailure;
  }
  if (line.help) {
    std::fputs(CommandLineUsage().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (line.version) {
    std::fputs(CommandLineVersion().toLocal8Bit().constData(), stdout);
    return 0;
  }
  // A relative override of a folder ends the program before anything is
  // written, rather than letting files go to the user's own folder.
  if (!CheckFolderVariables(stderr)) return kCommandLineFailure;
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "kelpo: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); the "
                 "reader needs a graphical session.\n");
    return 1;
  }
  const QtMessageHandler usual = qInstallMessageHandler(&WhileConnecting);
  // The toolkit gets its own options only: the documents stay the reader's.
  int toolkitArgc = static_cast<int>(line.toolkit.size()) - 1;
  QApplication app(toolkitArgc, line.toolkit.data());
  qInstallMessageHandler(usual);
  for (const QString& held : HeldMessages())
    std::fprintf(stderr, "%s\n", held.toLocal8Bit().constData());
  HeldMessages().clear();
  QApplication::setOrganizationName(QStringLiteral("Kelpo"));
  QApplication::setApplicationName(QStringLiteral("Kelpo"));
  // The installed desktop entry's id: a desktop shell matches the windows to
  // the entry, its name and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.kelpo.Kelpo"));
  // The program's icon, also on windows with no main window under them.
  QApplication::setWindowIcon(ProgramIcon());

  if (!StartEngine()) {
    std::fprintf(stderr, "kelpo: the reading engine could not start.\n");
    return 1;
  }
  // What killed runs of the reader left behind goes before anything is
  // opened (files of running readers and of others stay).
  (void)Core_SweepDeadCopies();
  QtSettingsStore settings;
  Preferences prefs;
  WindowState windowState;
  Prefs_LoadAll(settings, &prefs, &windowState);

  int status = 0;
  {
    const std::unique_ptr<ReaderWindow> frame =
        StartReader(&settings, &prefs, &windowState, line.documents);
    status = app.exec();
  }
  // What this copy changed goes over the settings file as other copies of
  // the reader left it. A file that cannot be written keeps its previous
  // values, and the reader says so and why.
  if (!Prefs_SaveAll(settings, &prefs, windowState)) {
    const StoreMessage m = Store_Message(StoreTarget::kSettingsFile, settings.failure());
    const QString text = QString::fromUtf8(Resource_Fill(m.id, m.arguments));
    std::fprintf(stderr, "kelpo: %s\n", text.toLocal8Bit().constData());
    Message_Show(nullptr, text, QMessageBox::Warning);
  }
  (void)Core_UnregisterModules();
  return status;
}
