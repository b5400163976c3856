// Input as a user makes it on a desktop: xdotool makes the X server send
// keys and clicks to this process's windows, where they come through the
// window system's queue, to the window that the window manager gave the
// keyboard. Only on the X platform (QT_QPA_PLATFORM=xcb, run under a window
// manager by run_turn_wait_under_window_manager.sh).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace x_input {

// Whether this run reaches an X server through xdotool. Under CI=true a
// missing xdotool on the X platform fails the test that asked.
inline bool Available() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  if (!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() &&
      !QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
    return true;
  const char* ci = std::getenv("CI");
  EXPECT_FALSE(ci != nullptr && std::strcmp(ci, "true") == 0) << "xdotool or xwininfo missing";
  return false;
}

// Runs a program without holding up the event loop; the flag turns true
// once it ended with status 0, and output gets what it printed.
struct Run {
  bool done = false;
  bool ok = false;
  QByteArray output;
};
inline std::shared_ptr<Run> Start(const QString& program, const QStringList& args) {
  auto run = std::make_shared<Run>();
  auto* process = new QProcess;
  QObject::connect(process, &QProcess::finished,
                   [run, process](int code, QProcess::ExitStatus how) {
                     run->output = process->readAllStandardOutput();
                     run->ok = how == QProcess::NormalExit && code == 0;
                     run->done = true;
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, [run, process](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    run->done = true;
    process->deleteLater();
  });
  process->start(program, args);
  return run;
}
inline std::shared_ptr<Run> Xdotool(const QStringList& args) {
  return Start(QStringLiteral("xdotool"), args);
}

// Counts the X server's key presses as this process takes them from its
// queue, before the toolkit hands them on.
class KeyPressCount : public QAbstractNativeEventFilter {
 public:
  KeyPressCount() { QCoreApplication::instance()->installNativeEventFilter(this); }
  ~KeyPressCount() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  KeyPressCount(const KeyPressCount&) = delete;
  KeyPressCount& operator=(const KeyPressCount&) = delete;

  int keys = 0;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    // An X event's first byte is its type (the top bit: sent by a client).
    const std::uint8_t kind = *static_cast<const std::uint8_t*>(message) & 0x7f;
    if (kind == 2) ++keys;  // KeyPress
    return false;
  }
};

}  // namespace x_input
