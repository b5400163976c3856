#include "app/program/help_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/commands.h"
#include "app/core/help_topics.h"
#include "app/dialogs/bookmark_dialogs.h"
#include "app/dialogs/category_dialogs.h"
#include "app/dialogs/doc_info_dialog.h"
#include "app/dialogs/find_dialog.h"
#include "app/dialogs/goto_dialog.h"
#include "app/dialogs/options_sheet.h"
#include "app/program/startup.h"
#include "app/ui/message_box.h"
#include "app/window/main_frame.h"

namespace {

QPointer<HelpWindow>& TheWindow() {
  static QPointer<HelpWindow> window;
  return window;
}

// The identifiers of the Options pages, in the order of the sheet with its
// colour page.
constexpr std::uint32_t kOptionsPages[] = {106, 102, 146, 147, 173, 148};

// The topic of what a click lands on.
std::uint32_t ClickContext(QWidget* w) {
  if (auto* button = qobject_cast<QToolButton*>(w)) {
    if (button->defaultAction() != nullptr && button->defaultAction()->data().isValid())
      return button->defaultAction()->data().toUInt();
  }
  for (QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    if (qobject_cast<QToolBar*>(p) != nullptr) return kHelpToolBar;
    if (qobject_cast<QStatusBar*>(p) != nullptr) return kHelpStatusBar;
  }
  return 0;
}

// The entry of a menu that a key chooses: Enter the entry shown active, a
// letter the one entry it is the mnemonic of. Null for any other key, and
// for an entry that opens a submenu.
QAction* EntryChosen(QMenu* menu, const QKeyEvent* key) {
  QAction* chosen = nullptr;
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    chosen = menu->activeAction();
  } else if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::AltModifier ||
             key->modifiers() == Qt::ShiftModifier) {
    // As the menu counts them: a letter shared by several entries only
    // moves between them.
    int matches = 0;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
      if (!mnemonic.isEmpty() && mnemonic[0].key() == key->key()) {
        chosen = a;
        ++matches;
      }
    }
    if (matches != 1) chosen = nullptr;
  }
  return chosen != nullptr && !chosen->isSeparator() && chosen->menu() == nullptr ? chosen
                                                                                  : nullptr;
}

// Shift+F1: what comes next names the topic. A click outside the menus is
// taken (it does not reach the widget) and names what it lands on. Menus
// open as usual, and an entry chosen in one (with the mouse, Enter or its
// letter) names its own topic and is not run; so does a command chosen by
// its keys. Esc gives up.
class ContextHelpMode : public QObject {
 public:
  explicit ContextHelpMode(MainFrame* frame) : frame_(frame) {
    QApplication::setOverrideCursor(Qt::WhatsThisCursor);
    qApp->installEventFilter(this);
    QPointer<ContextHelpMode> self(this);
    frame->CatchNextCommand([self](std::uint16_t id) {
      if (self != nullptr) self->Show(id);
    });
  }
  ~ContextHelpMode() override { QApplication::restoreOverrideCursor(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (done_) return false;
    switch (event->type()) {
      case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
          if (QAction* entry = EntryChosen(menu, key)) {
            Choose(entry);
            return true;
          }
          return false;  // moving in the menu, or Esc closing it
        }
        if (key->key() == Qt::Key_Escape && QApplication::activePopupWidget() == nullptr) {
          Finish();
          return true;
        }
        return false;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        return Mouse(watched, static_cast<QMouseEvent*>(event));
      default:
        return false;
    }
  }

 private:
  // The widget a mouse event goes to (the window system's windows pass it
  // on first).
  static QWidget* Target(QObject* watched, const QMouseEvent* mouse) {
    auto* target = qobject_cast<QWidget*>(watched);
    if (target == nullptr || target->isWindow()) {
      if (QWidget* at = QApplication::widgetAt(mouse->globalPosition().toPoint())) target = at;
    }
    return target;
  }

  bool Mouse(QObject* watched, const QMouseEvent* mouse) {
    QWidget* target = Target(watched, mouse);
    // The menus open and close as usual; an entry chosen in one is taken
    // where a release would run it.
    if (auto* menu = qobject_cast<QMenu*>(target)) {
      if (mouse->type() != QEvent::MouseButtonRelease) return false;
      QAction* entry = menu->actionAt(menu->mapFromGlobal(mouse->globalPosition().toPoint()));
      if (entry == nullptr || entry->isSeparator() || entry->menu() != nullptr) return false;
      Choose(entry);
      return true;
    }
    if (qobject_cast<QMenuBar*>(target) != nullptr || QApplication::activePopupWidget() != nullptr)
      return false;
    // Anything else: the press names the topic; its release and double
    // click are taken too.
    if (mouse->type() == QEvent::MouseButtonPress) Show(ClickContext(target));
    return true;
  }

  // An entry chosen in a menu: the menus close, and the entry's topic shows
  // (the contents for an entry that is not a command, such as a recent file).
  void Choose(QAction* entry) {
    const std::uint32_t context = entry->data().toUInt();
    // Each open menu, a submenu and the menus under it.
    for (int open = 0; open < 16; ++open) {
      QWidget* popup = QApplication::activePopupWidget();
      if (popup == nullptr) break;
      popup->close();
    }
    Show(context);
  }

  void Show(std::uint32_t context) {
    QPointer<MainFrame> frame = frame_;
    Finish();
    ShowHelpTopic(frame, context);
  }

  void Finish() {
    done_ = true;
    qApp->removeEventFilter(this);
    if (frame_ != nullptr) frame_->CatchNextCommand(nullptr);
    deleteLater();
  }

  QPointer<MainFrame> frame_;
  bool done_ = false;
};

// F1 while a dialog is in front opens the dialog's topic.
class DialogHelpKey : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || dialog == HelpWindow::Current()) return false;
    ShowHelpTopic(dialog, DialogHelpContext(dialog));
    return true;
  }
};

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Kelpo Help"));
  setAttribute(Qt::WA_DeleteOnClose);
  browser_ = new QTextBrowser(this);
  browser_->setOpenExternalLinks(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  auto* contents = buttons->addButton(QStringLiteral("&Contents"), QDialogButtonBox::ActionRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  connect(contents, &QAbstractButton::clicked, this,
          [this] { browser_->setSource(QUrl(QString::fromUtf8(kHelpContentsPage))); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_);
  layout->addWidget(buttons);
  resize(640, 520);
}

HelpWindow* HelpWindow::Current() {
  return TheWindow().data();
}

void ShowHelpTopic(QWidget* parent, std::uint32_t context) {
  const QString folder = ProgramPaths().help;
  if (!HoldsHelp(folder)) {
    const QString installed = ProgramPaths().installedHelp;
    QString text = QStringLiteral("The help could not be found: the program's folder is unknown.");
    if (!folder.isEmpty() && (installed.isEmpty() || installed == folder))
      text = QStringLiteral("The help could not be found in %1.").arg(folder);
    else if (!folder.isEmpty())
      text = QStringLiteral("The help could not be found in %1 or in %2.").arg(folder, installed);
    Message_Show(parent, text, QMessageBox::Warning);
    return;
  }
  QPointer<HelpWindow>& window = TheWindow();
  QWidget* modal = QApplication::activeModalWidget();
  // Over a modal dialog the help must be modal too, or it could not be used
  // until the dialog closes; it is made again for that.
  if (window != nullptr && (modal != nullptr) != window->isModal()) {
    delete window.data();
    window = nullptr;
  }
  if (window == nullptr) {
    window = new HelpWindow(modal != nullptr ? modal : parent);
    window->setWindowFlag(Qt::Window);
    window->setModal(modal != nullptr);
    window->browser()->setSearchPaths({folder});
  }
  const QString topic = QString::fromStdString(MapHelpContext(context));
  const qsizetype hash = topic.indexOf(u'#');
  QUrl url = QUrl::fromLocalFile(folder + "/" + topic.left(hash));
  if (hash >= 0) url.setFragment(topic.mid(hash + 1));
  window->browser()->setSource(url);
  window->show();
  window->raise();
  window->activateWindow();
}

void RunHelpCommand(MainFrame* frame, std::uint16_t command) {
  if (command == Cmd::ContextHelp) {
    if (frame != nullptr) new ContextHelpMode(frame);
    return;
  }
  // Contents, and F1 on the main window: the main window's topic is the
  // contents.
  ShowHelpTopic(frame, 0);
}

void InstallDialogHelpKey() {
  static DialogHelpKey* key = [] {
    auto* k = new DialogHelpKey;
    k->setParent(qApp);
    qApp->installEventFilter(k);
    return k;
  }();
  (void)key;
}

std::uint32_t DialogHelpContext(const QWidget* dialog) {
  if (const auto* sheet = dynamic_cast<const OptionsSheet*>(dialog)) {
    const int page = sheet->storedPage();
    return page >= 0 && page < 6 ? kOptionsPages[page] : Cmd::Options;
  }
  // Dialogs of a command that has a topic: that command's.
  if (dynamic_cast<const FindDialog*>(dialog)) return Cmd::Find;
  if (dynamic_cast<const GoToDialog*>(dialog)) return Cmd::GoTo;
  if (dynamic_cast<const AddBookmarkDialog*>(dialog)) return Cmd::AddBookmark;
  if (dynamic_cast<const EditBookmarksDialog*>(dialog) ||
      dynamic_cast<const RenameBookmarkDialog*>(dialog))
    return Cmd::EditBookmarks;
  if (dynamic_cast<const OpenCategorizedDialog*>(dialog)) return Cmd::OpenCategorized;
  if (dynamic_cast<const CategoriesDialog*>(dialog) ||
      dynamic_cast<const NewCategoryDialog*>(dialog) ||
      dynamic_cast<const RenameCategoryDialog*>(dialog))
    return Cmd::Categories;
  if (dynamic_cast<const DocInfoSheet*>(dialog)) return Cmd::DocumentInformation;
  return 0;
}
