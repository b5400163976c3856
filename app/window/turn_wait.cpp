#include "app/window/turn_wait.h"

#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/core/strings.h"
#include "app/window/kelpo_view.h"
#include "app/window/local_files.h"
#include "app/window/progress_dialog.h"
#include "engine/runtime/file_turn.h"

namespace {

// A key held back during a wait, and the widget it was for.
struct HeldKey {
  QPointer<QObject> target;
  std::unique_ptr<QEvent> event;
};

class Waiter : public QObject {
 public:
  static Waiter& Get() {
    static Waiter* waiter = new Waiter;  // lives as long as the program
    return *waiter;
  }

  bool Look(const char16_t* path, std::uint32_t waitedMs) {
    // A store started by what runs during a wait (nothing should) waits
    // without running the events again.
    if (running_) return true;
    if (waitedMs == kFileTurnWaitOver) {
      if (active_) End();
      return true;
    }
    if (!active_) Begin();
    if (dialog_ == nullptr && waitedMs >= kTurnWaitShowAfterMs) Show(path);
    running_ = true;
    // Until the wait is shown, input stays queued; the dialog is modal once
    // shown, so only it takes input.
    QCoreApplication::processEvents(dialog_ != nullptr ? QEventLoop::AllEvents
                                                       : QEventLoop::ExcludeUserInputEvents);
    running_ = false;
    return !(dialog_ != nullptr && dialog_->cancelled());
  }

  bool active() const { return active_; }
  ProgressDialog* dialog() const { return dialog_; }
  void After(std::function<void()> action) { after_.push_back(std::move(action)); }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!active_) return false;
    const bool forDialog =
        dialog_ != nullptr && object->isWidgetType() &&
        (object == dialog_ || dialog_->isAncestorOf(static_cast<QWidget*>(object)));
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        // Escape ends a wait that is shown, wherever the window manager left
        // the keyboard (the dialog's own Escape is its Cancel); every other
        // key waits for the widget that had the keyboard.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (dialog_ != nullptr && key->key() == Qt::Key_Escape) {
          if (forDialog) return false;
          if (event->type() == QEvent::KeyPress) dialog_->reject();
          return true;
        }
        held_.push_back({forDialog ? QPointer<QObject>(focus_) : QPointer<QObject>(object),
                         std::unique_ptr<QEvent>(event->clone())});
        return true;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        // Outside the dialog, as for any modal dialog.
        return !forDialog;
      case QEvent::Close:
        // A document window or the main window closes once the wait is over.
        if (!forDialog && (qobject_cast<QMainWindow*>(object) != nullptr ||
                           qobject_cast<QMdiSubWindow*>(object) != nullptr)) {
          QPointer<QWidget> window(static_cast<QWidget*>(object));
          After([window] {
            if (window != nullptr) window->close();
          });
          event->ignore();
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  void Begin() {
    active_ = true;
    focus_ = QApplication::focusWidget();
    qApp->installEventFilter(this);
  }

  void Show(const char16_t* path) {
    QWidget* parent = QApplication::activeModalWidget();
    if (parent == nullptr) parent = QApplication::activeWindow();
    if (parent == nullptr) {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && qobject_cast<QMainWindow*>(top) != nullptr) parent = top;
    }
    dialog_ = new ProgressDialog(ProgressDialog::Kind::Turn, nullptr, parent);
    const QString shown = LocalFile_Shown(QString::fromUtf16(path));
    dialog_->SetMessage(
        QString::fromUtf8(Resource_Fill(StringId::WaitingForTurn, {shown.toUtf8().toStdString()})));
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
  }

  void End() {
    qApp->removeEventFilter(this);
    if (dialog_ != nullptr) {
      dialog_->hide();
      delete dialog_.data();
    }
    active_ = false;
    // What waited for the wait runs once the store that waited is done:
    // the keys first, in the order typed, then commands and closes.
    auto held = std::make_shared<std::vector<HeldKey>>(std::move(held_));
    held_.clear();
    auto after = std::make_shared<std::vector<std::function<void()>>>(std::move(after_));
    after_.clear();
    QTimer::singleShot(0, qApp, [held, after] {
      for (HeldKey& key : *held)
        if (key.target != nullptr) QCoreApplication::sendEvent(key.target, key.event.get());
      for (const auto& action : *after)
        action();
      // The views draw what they left undrawn meanwhile.
      for (QWidget* widget : QApplication::allWidgets())
        if (auto* view = dynamic_cast<KelpoView*>(widget)) view->viewport()->update();
    });
  }

  bool active_ = false;
  bool running_ = false;
  QPointer<ProgressDialog> dialog_;
  QPointer<QWidget> focus_;
  std::vector<HeldKey> held_;
  std::vector<std::function<void()>> after_;
};

// The process whose user-interface thread set the hook.
pid_t g_installedBy = 0;

bool Hook(void*, const char16_t* path, std::uint32_t waitedMs) {
  // A child forked from the program (tests, helpers) has no event loop of
  // its own to run: it waits plainly.
  if (QCoreApplication::instance() == nullptr || getpid() != g_installedBy) return true;
  return Waiter::Get().Look(path, waitedMs);
}

}  // namespace

void TurnWait_Install() {
  g_installedBy = getpid();
  FileTurn_SetWaitHook(&Hook, nullptr);
}

bool TurnWait_Active() {
  return Waiter::Get().active();
}

void TurnWait_AfterWait(std::function<void()> action) {
  if (!TurnWait_Active()) {
    action();
    return;
  }
  Waiter::Get().After(std::move(action));
}

ProgressDialog* TurnWait_Dialog() {
  return Waiter::Get().dialog();
}
