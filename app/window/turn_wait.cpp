#include "app/window/turn_wait.h"

#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/core/strings.h"
#include "app/window/kelpo_view.h"
#include "app/window/local_files.h"
#include "app/window/progress_dialog.h"
#include "engine/runtime/file_turn.h"

namespace {

// The widget an event is for: the widget itself, or for a window of the
// window system (where its input and close requests arrive first) the
// top-level widget it shows; null for anything else.
QWidget* WidgetOf(QObject* object) {
  if (object->isWidgetType()) return static_cast<QWidget*>(object);
  if (!object->isWindowType()) return nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->windowHandle() == object) return top;
  return nullptr;
}

// Whether a modal window other than the wait's blocks the widget's window:
// the toolkit then refuses its input as always.
bool BlockedByModal(const QWidget* widget) {
  const QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return false;
  for (const QWidget* w = widget->window(); w != nullptr; w = w->parentWidget())
    if (w == modal) return false;
  return true;
}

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
    if (dialog_ == nullptr && (waitedMs >= kTurnWaitShowAfterMs || showNow_)) Show(path);
    running_ = true;
    // Every event runs, input too: this wait's filter decides what input
    // does, as it arrives, so that none waits in the window system's queue
    // to be taken later for another window.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    running_ = false;
    return !(dialog_ != nullptr && dialog_->cancelled());
  }

  bool active() const { return active_; }
  ProgressDialog* dialog() const { return dialog_; }
  void After(std::function<void()> action) { after_.push_back(std::move(action)); }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!active_) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::Close:
        break;
      default:
        return false;
    }
    QWidget* widget = WidgetOf(object);
    if (widget == nullptr) return false;
    if (dialog_ != nullptr && (widget == dialog_ || dialog_->isAncestorOf(widget))) return false;
    if (BlockedByModal(widget)) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        // Escape typed anywhere while the wait shows is its Cancel.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (dialog_ != nullptr && key->key() == Qt::Key_Escape) {
          if (event->type() == QEvent::KeyPress) dialog_->reject();
          return true;
        }
        // For the widget it was typed into: the one with the keyboard in
        // the window it came to.
        QWidget* target = widget;
        if (!object->isWidgetType() && widget->focusWidget() != nullptr)
          target = widget->focusWidget();
        HoldKey(target, widget->window(), *key);
        return true;
      }
      case QEvent::Wheel:
        // Refused as outside any modal dialog.
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        refusedButtons_ |= static_cast<QMouseEvent*>(event)->button();
        Refuse();
        return true;
      case QEvent::MouseButtonRelease: {
        // The release of a refused press; another (of a press made before
        // the wait) reaches its widget, which would otherwise stay pressed.
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (!(refusedButtons_ & button)) return false;
        refusedButtons_ &= ~Qt::MouseButtons(button);
        return true;
      }
      case QEvent::Close: {
        // A main window or a document window closes once the wait is over,
        // asked as a close always asks.
        if (qobject_cast<QMainWindow*>(widget) == nullptr &&
            qobject_cast<QMdiSubWindow*>(widget) == nullptr)
          return false;
        QPointer<QWidget> window(widget);
        After([window] {
          if (window != nullptr) window->close();
        });
        event->ignore();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  void Begin() {
    active_ = true;
    showNow_ = false;
    refusedButtons_ = Qt::NoButton;
    qApp->installEventFilter(this);
  }

  // A key held for target (or, once that is gone, for what has the keyboard
  // in window), handed on in its turn after the wait.
  void HoldKey(QWidget* target, QWidget* window, const QKeyEvent& key) {
    std::shared_ptr<QEvent> held(key.clone());
    After([held, to = QPointer<QWidget>(target), window = QPointer<QWidget>(window)] {
      QWidget* receiver = to;
      if (receiver == nullptr && window != nullptr)
        receiver = window->focusWidget() != nullptr ? window->focusWidget() : window.data();
      if (receiver != nullptr) QCoreApplication::sendEvent(receiver, held.get());
    });
  }

  // A mouse press outside the dialog, refused as a modal dialog refuses it:
  // the dialog shows (at once, when the wait was not yet shown) or comes to
  // the front, with a beep.
  void Refuse() {
    QApplication::beep();
    if (dialog_ == nullptr) {
      showNow_ = true;
      return;
    }
    dialog_->raise();
    dialog_->activateWindow();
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
    dialog_->SetMessage(QString::fromUtf8(
        Resource_Fill(StringId::WaitingForTurn,
                      {shown.toUtf8().toStdString(), std::to_string(kFileTurnWaitMs / 1000)})));
    // Keys typed into the dialog that it takes none of go on to where the
    // keyboard was.
    QPointer<QWidget> window(parent != nullptr ? parent->window() : nullptr);
    dialog_->SetKeysNotTaken([this, window](const QKeyEvent& key) {
      QWidget* to = window != nullptr ? window->focusWidget() : nullptr;
      HoldKey(to, window, key);
    });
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
    // What waited for the wait runs once the store that waited is done, in
    // the order it came: keys, commands and closes.
    auto after = std::make_shared<std::vector<std::function<void()>>>(std::move(after_));
    after_.clear();
    QTimer::singleShot(0, qApp, [after] {
      for (const auto& action : *after)
        action();
      // The views draw what they left undrawn meanwhile.
      for (QWidget* widget : QApplication::allWidgets())
        if (auto* view = dynamic_cast<KelpoView*>(widget)) view->viewport()->update();
    });
  }

  bool active_ = false;
  bool running_ = false;
  bool showNow_ = false;  // a press was refused before the wait showed
  Qt::MouseButtons refusedButtons_;
  QPointer<ProgressDialog> dialog_;
  std::vector<std::function<void()>> after_;
};

// The process whose user-interface thread set the hook.
pid_t g_installedBy = 0;

}  // namespace

bool TurnWait_Hook(void*, const char16_t* path, std::uint32_t waitedMs) {
  // A child forked from the program (tests, helpers) has no event loop of
  // its own to run: it waits plainly.
  if (QCoreApplication::instance() == nullptr || getpid() != g_installedBy) return true;
  return Waiter::Get().Look(path, waitedMs);
}

void TurnWait_Install() {
  if (g_installedBy == getpid()) return;
  g_installedBy = getpid();
  FileTurn_SetWaitHook(&TurnWait_Hook, nullptr);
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
