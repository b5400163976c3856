/*
 * Helpers and fixtures for the window tests. ReaderFolders' constructor points the toolkit's
 * settings at config_ and fills prefs_ and windowState_. Because a base is built before a derived
 * class's members, ReaderFixture's settings_ comes into being only after that. ReaderFixture then
 * builds main windows over settings_, prefs_ and windowState_, and Open drives a document until
 * its view has drawn. ViewTest opens the engine's settings store in SetUp, builds a document and
 * view over it in OpenView, and TearDown drops the view and document before closing the store.
 */
#include "tests/app/support/reader_fixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTest>

#include <QMouseEvent>

#include "app/core/commands.h"
#include "app/window/main_frame.h"
#include "engine/runtime/allocator.h"
#include "engine/stores/annot_store.h"
#include "engine/stores/settings_store.h"
#include "engine/view/text_view.h"
#include "tests/support/wide_text.h"

std::string NumberedLines(int count, const std::string& rest) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "Line " + std::to_string(i) + rest + "\n";
  return text;
}

std::uint32_t FirstShown(KelpoView* view) {
  std::uint32_t offset = 0;
  // A failed control call adds a test failure and leaves the answer at 0.
  EXPECT_FALSE(IsFailure(OpsOf<TextViewOps>(view->textView())
                             .control(view->textView(), TextViewControl::FirstStart, 0, &offset)));
  return offset;
}

void UseSettingsFolder(const std::string& folder) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
}

// This runs a fixed twenty rounds and does not wait for any condition.
void Settle() {
  for (int i = 0; i < 20; ++i)
    QApplication::processEvents();
}

QMenu* DragSelect(MainFrame& frame, KelpoView* view, QPoint from, QPoint to) {
  // Select Mode toggles, so it is run only while the mode is off.
  if (!(view->viewMode() & ViewMode::Select)) frame.RunCommand(Cmd::SelectMode);
  QWidget* vp = view->viewport();
  QTest::mousePress(vp, Qt::LeftButton, {}, from);
  // The move carries the held left button, so the viewport takes it as a drag.
  QMouseEvent drag(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &drag);
  // One tick of timer 1, the one a select-mode press starts, lets the selection follow the pointer
  // before the release.
  view->OnTimer(1);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
  // The first visible menu among the view's children is the one handed back.
  for (QMenu* menu : view->findChildren<QMenu*>())
    if (menu->isVisible()) return menu;
  ADD_FAILURE() << "no selection menu";
  return nullptr;
}

std::ostream& operator<<(std::ostream& os, const StoredAnnotation& a) {
  return os << "{" << a.start << "+" << a.length << " colour " << a.colour << " \"" << a.text
            << "\" note \"" << a.note << "\"}";
}

std::vector<StoredAnnotation> ReadAnnotationsFile(const std::string& path) {
  std::vector<StoredAnnotation> out;
  AnnotStore* store = nullptr;
  // A file that cannot be opened gives an empty list and adds no failure.
  if (AnnotStore_Open(U16(path).c_str(), 0, kAnnotOpenRead, &store) != kOk) return out;
  std::uint16_t count = 0;
  EXPECT_EQ(AnnotStore_GetCount(store, &count), kOk);
  for (std::uint16_t i = 0; i < count; ++i) {
    AnnotEntry e{};
    // Asking for every byte of both texts; after copying, each buffer is freed with Engine_Free,
    // and a null text is read as "".
    e.text1Size = e.text2Size = kAnnotTextAll;
    EXPECT_EQ(AnnotStore_GetEntry(store, i, 0, &e), kOk);
    out.push_back({e.start, e.length, e.attribute2,
                   std::string(e.text1 ? e.text1 : "", e.text1Size),
                   std::string(e.text2 ? e.text2 : "", e.text2Size)});
    Engine_Free(e.text1);
    Engine_Free(e.text2);
  }
  EXPECT_EQ(AnnotStore_Close(store), kOk);
  return out;
}

ReaderFolders::ReaderFolders(DefaultEncoding encoding) {
  // This must run before any settings are read.
  UseSettingsFolder(config_.Path());
  Prefs_SetDefaults(&prefs_);
  switch (encoding) {
    case DefaultEncoding::kWindows1252:
      prefs_.setDefaultEncoding(2252);
      break;
    case DefaultEncoding::kFromLocale:
      Prefs_SelectDefaultEncoding(&prefs_);
      break;
    case DefaultEncoding::kAsDefaults:
      break;
  }
  Prefs_InitWindowState(&windowState_);
}

QString ReaderFolders::WriteFile(const std::string& name, const std::string& bytes) const {
  WriteFileBytes(files_.File(name), bytes);
  return QString::fromStdString(files_.File(name));
}

std::unique_ptr<ReaderWindow> ReaderFixture::NewWindow() {
  return std::make_unique<ReaderWindow>(&settings_, &prefs_, &windowState_);
}

std::unique_ptr<ReaderWindow> ReaderFixture::ShownWindow(QSize size) {
  auto frame = NewWindow();
  // The default QSize() is invalid, so the window keeps its own size.
  if (size.isValid()) frame->resize(size);
  frame->show();
  return frame;
}

std::unique_ptr<ReaderWindow> ReaderFixture::ActiveWindow(QSize size) {
  auto frame = ShownWindow(size);
  frame->activateWindow();
  // Failing to become active only adds a failure; the window is still returned.
  EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  return frame;
}

KelpoView* ReaderFixture::Open(MainFrame& frame, const std::string& name, Layout layout) {
  EXPECT_TRUE(frame.OpenDocumentFile(QString::fromStdString(files_.File(name)))) << name;
  Settle();
  KelpoView* view = frame.ActiveView();
  EXPECT_NE(view, nullptr) << name;
  if (view == nullptr) return nullptr;
  view->setFocus();
  view->Render();
  // Fifty steps of timer 2 are taken; a layout that needs more is left unfinished.
  if (layout == Layout::kToItsEnd)
    for (int i = 0; i < 50; ++i)
      view->OnTimer(2);  // the background layout, a step at a time
  return view;
}

void ReaderFixture::AcceptEveryMessage() {
  // Every 5 ms while the event loop runs, only a QMessageBox is accepted; other modal dialogs are
  // left alone.
  QObject::connect(&answer_, &QTimer::timeout, [this] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      messages_ << box->text();
      box->accept();
    }
  });
  answer_.start(5);
}

void ReaderFixture::StopAcceptingMessages() {
  answer_.stop();
}

void ViewTest::SetUp() {
  std::uint32_t flags = 0;
  ASSERT_EQ(Settings_OpenStore(&SettingsModule, &flags, &store_), kOk);
}

// CloseView comes first because the document holds store_. store_ stays null when SetUp's
// assertion failed.
void ViewTest::TearDown() {
  CloseView();
  if (store_ != nullptr) {
    EXPECT_EQ(Settings_CloseStore(store_), kOk);
  }
}

void ViewTest::OpenView(const std::string& path, QSize size, const CommandDialogs* dialogs) {
  // The context hands the document prefs_, store_ and prompter_, so it must not outlive them.
  doc_ = std::make_unique<KelpoDoc>(DocContext{&prefs_, store_, &prompter_});
  ASSERT_TRUE(doc_->OnOpenDocument(U16(path))) << path;
  view_ = std::make_unique<KelpoView>(doc_.get(), nullptr);
  if (dialogs != nullptr) view_->SetDialogs(dialogs);
  view_->resize(size);
  view_->OnInitialUpdate();
  view_->Render();
}

void ViewTest::CloseView() {
  // The view goes first because it was built over doc_.
  view_.reset();
  doc_.reset();
}
