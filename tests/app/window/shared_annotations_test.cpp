// One book and one annotations file in two reader windows, each with its own
// annotation store (as two copies of the reader have): an edit or a delete
// goes to the annotation the window showed or nowhere, and the user is told
// which; a list and a page show the file as stored when they are shown. Each
// case ends with the file's entries, read by the store apart from both
// windows, compared whole, and the messages each window showed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/core/commands.h"
#include "app/core/strings.h"
#include "app/device/win_device.h"
#include "app/dialogs/annotation_dialogs.h"
#include "app/window/kelpo_view.h"
#include "app/window/main_frame.h"
#include "engine/formats/flow_text.h"
#include "engine/runtime/allocator.h"
#include "engine/stores/annot_store.h"
#include "engine/view/text_view.h"
#include "tests/app/support/dialog_driver.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/support/wide_text.h"

namespace {

// An entry of the annotations file.
using Entry = StoredAnnotation;

// A message box as a window showed it: which window, and its text.
struct Shown {
  int window = -1;  // 0: A, 1: B
  std::string text;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{" << (s.window == 0 ? "A" : s.window == 1 ? "B" : "?") << ": " << s.text << "}";
}

// A string of the table with its arguments in place, as the window fills it.
std::string Filled(std::uint32_t id, const std::vector<std::string>& arguments) {
  std::string text = Resource_String(id);
  std::size_t at = text.size();
  for (auto a = arguments.rbegin(); a != arguments.rend(); ++a) {
    at = at > 0 ? text.rfind("%s", at - 1) : std::string::npos;
    if (at == std::string::npos) break;
    text.replace(at, 2, *a);
  }
  return text;
}

class SharedAnnotationsTest : public ReaderTest {
 protected:
  void SetUp() override {
    book_ = NumberedLines(300, " of a book with notes in it.");
    WriteFile("book.txt", book_);
    notes_ = files_.File("notes.kpa");
    one_ = Line(1, 7, "note-one");
    two_ = Line(3, 1, "note-two");
    answers_.setInterval(5);
    QObject::connect(&answers_, &QTimer::timeout, [this] { AnswerBox(); });
    answers_.start();
  }

  // The annotations file holds note-one (line 1) and note-two (line 3), and
  // the book is open in two windows, A and B, each bound to it.
  void Start() {
    frames_[0].reset();
    frames_[1].reset();
    shown_.clear();
    next_.clear();
    std::remove(notes_.c_str());
    AnnotStore* store = nullptr;
    const std::u16string wide = U16(notes_);
    ASSERT_EQ(AnnotStore_Open(wide.c_str(), 0, kAnnotOpenWrite, &store), kOk);
    for (const Entry& e : {one_, two_})
      ASSERT_EQ(Add(store, e), kOk);
    ASSERT_EQ(AnnotStore_Close(store), kOk);
    OpenBoth();
  }

  // The annotation over line n: its passage as the excerpt.
  Entry Line(int n, int colour, const std::string& note) const {
    const std::string head = "Line " + std::to_string(n) + " ";
    const std::size_t at = book_.find(head);
    const std::size_t end = book_.find('\n', at);
    return {static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(end - at), colour,
            book_.substr(at, end - at), note};
  }
  // The store's record of an entry, its texts in the strings given.
  static AnnotEntry Record(const Entry& e, std::string* text, std::string* note) {
    *text = e.text;
    *note = e.note;
    AnnotEntry entry{};
    entry.start = e.start;
    entry.length = e.length;
    entry.attribute2 = static_cast<std::uint8_t>(e.colour);
    entry.text1 = text->data();
    entry.text1Size = static_cast<std::uint32_t>(text->size());
    entry.text2 = note->data();
    entry.text2Size = static_cast<std::uint32_t>(note->size());
    return entry;
  }
  static StatusCode Add(AnnotStore* store, const Entry& e) {
    std::string text, note;
    const AnnotEntry entry = Record(e, &text, &note);
    return AnnotStore_AddEntry(store, &entry);
  }
  // The file's entries, read by a store of the test's own.
  std::vector<Entry> FileEntries() const { return ReadAnnotationsFile(notes_); }

  // The book in two windows, A and B, each bound to the annotations file.
  void OpenBoth() {
    for (int w = 0; w < 2; ++w) {
      frames_[w] = ActiveWindow();
      views_[w] = Open(*frames_[w], "book.txt", Layout::kToItsEnd);
      ASSERT_NE(views_[w], nullptr);
      EngineObject* tv = views_[w]->textView();
      const std::u16string wide = U16(notes_);
      ASSERT_EQ(OpsOf<TextViewOps>(tv).annotCommand(tv, TextViewAnnot::SetPath,
                                                    static_cast<std::uint32_t>(wide.size()),
                                                    const_cast<char16_t*>(wide.c_str())),
                kOk);
      views_[w]->Render();
    }
  }
  // The window (0: A, 1: B) a widget belongs to, -1 for neither.
  int WindowOf(QWidget* widget) const {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
      for (int k = 0; k < 2; ++k)
        if (frames_[k] != nullptr && w == frames_[k].get()) return k;
    return -1;
  }
  // Runs body while window w's Annotations list is open (A's may be open
  // under B's); then closes it.
  void WithList(int w, const std::function<void(AnnotationsDialog*)>& body) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* d = qobject_cast<AnnotationsDialog*>(QApplication::activeModalWidget());
      if (d == nullptr || !d->isVisible() || WindowOf(d) != w) return;
      poll.stop();
      ran = true;
      body(d);
      d->accept();
    });
    poll.start();
    frames_[w]->RunCommand(Cmd::ViewAnnotations);
    poll.stop();
    EXPECT_TRUE(ran) << "the Annotations list of window " << w;
  }
  // The list's rows: their comments.
  static std::vector<std::string> Comments(AnnotationsDialog* d) {
    std::vector<std::string> out;
    for (int i = 0; i < d->list()->topLevelItemCount(); ++i)
      out.push_back(d->list()->topLevelItem(i)->text(1).toStdString());
    return out;
  }
  static void Select(AnnotationsDialog* d, int row) {
    d->list()->setCurrentItem(d->list()->topLevelItem(row));
  }
  // View/Edit on a row: the comment becomes note.
  static void EditRow(AnnotationsDialog* d, int row, const QString& note) {
    Select(d, row);
    auto edited = WhenModal<AnnotationDialog>([note](AnnotationDialog* a) {
      a->commentEdit()->setPlainText(note);
      a->accept();
    });
    d->viewEditButton()->click();
    EXPECT_TRUE(*edited);
  }
  // Delete on a row, its question answered Yes.
  void DeleteRow(AnnotationsDialog* d, int row) {
    Select(d, row);
    next_.push_back(QMessageBox::Yes);
    d->deleteButton()->click();
  }

  // Every message box: its text kept with the window it came from, then the
  // next scripted answer (Yes, No) or, when none is left, OK or No.
  void AnswerBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    shown_.push_back({WindowOf(box->parentWidget()), box->text().toStdString()});
    QMessageBox::StandardButton button =
        box->button(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
    if (!next_.empty()) {
      button = next_.front();
      next_.pop_front();
    }
    if (QAbstractButton* b = box->button(button)) {
      b->click();
    } else {
      ADD_FAILURE() << "no such button on: " << box->text().toStdString();
      box->close();
    }
  }
  std::string Confirm() const { return AnnotationText::kConfirmDelete; }
  std::string Name(const Entry& e) const { return e.text; }

  // The picture window w shows: how many of its pixels carry the highlight
  // of colour k.
  int Highlighted(int w, int colour) {
    views_[w]->Render();
    const QImage* surface = WinDevice_Surface(views_[w]->device());
    if (surface == nullptr) return -1;
    const DeviceColour c = DocHandler_AnnotationColour(static_cast<std::uint8_t>(colour));
    const QRgb wanted = qRgb(c.red, c.green, c.blue);
    int n = 0;
    for (int y = 0; y < surface->height(); ++y)
      for (int x = 0; x < surface->width(); ++x)
        if ((surface->pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF)) ++n;
    return n;
  }

  std::string book_;
  std::string notes_;
  Entry one_, two_;
  std::unique_ptr<ReaderWindow> frames_[2];
  KelpoView* views_[2] = {};
  QTimer answers_;
  std::deque<QMessageBox::StandardButton> next_;
  std::vector<Shown> shown_;
};

// B deletes an annotation while A's list shows it; A then edits it on its
// row. The edit lands on no other annotation: A is told which one went and
// asked whether to add it again. No leaves the file as B left it; Yes adds
// it again, over its own range, with A's note. First row and last row.
TEST_F(SharedAnnotationsTest,
       AnEditOfAnAnnotationDeletedInTheOtherWindowGoesNowhereOrIsAddedAgain) {
  struct Case {
    const char* what;
    int row;
    QMessageBox::StandardButton answer;
  };
  const Case cases[] = {
      {"first row, not added again", 0, QMessageBox::No},
      {"last row, not added again", 1, QMessageBox::No},
      {"first row, added again", 0, QMessageBox::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    const Entry gone = c.row == 0 ? one_ : two_;
    const Entry kept = c.row == 0 ? two_ : one_;
    std::vector<std::string> rowsAfter;
    WithList(0, [&](AnnotationsDialog* a) {
      ASSERT_EQ(Comments(a), (std::vector<std::string>{"note-one", "note-two"}));
      WithList(1, [&](AnnotationsDialog* b) { DeleteRow(b, c.row); });
      next_.push_back(c.answer);
      EditRow(a, c.row, QString::fromStdString(gone.note + "-edited"));
      rowsAfter = Comments(a);
    });
    Entry again = gone;
    again.note = gone.note + "-edited";
    std::vector<Entry> expected = {kept};
    if (c.answer == QMessageBox::Yes) {
      expected.insert(c.row == 0 ? expected.begin() : expected.end(), again);
    }
    EXPECT_EQ(FileEntries(), expected);
    std::vector<std::string> comments;
    for (const Entry& e : expected)
      comments.push_back(e.note);
    EXPECT_EQ(rowsAfter, comments) << "A's list shows the file as stored";
    const std::vector<Shown> told = {{1, Confirm()},
                                     {0, Filled(StringId::AnnotationGoneAddAgain, {Name(gone)})}};
    EXPECT_EQ(shown_, told);
  }
}

// Both lists loaded; A edits note-two to note-by-1, then B, whose list still
// shows note-two, edits it to note-by-2: B is shown the note now there and
// chooses. No keeps A's note; Yes stores B's over it.
TEST_F(SharedAnnotationsTest, TheSecondOfTwoEditsOfOneNoteIsToldAndChooses) {
  for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "stored over it" : "the other kept");
    Start();
    std::vector<std::string> rowsOfB;
    WithList(1, [&](AnnotationsDialog* b) {
      ASSERT_EQ(Comments(b), (std::vector<std::string>{"note-one", "note-two"}));
      WithList(0, [&](AnnotationsDialog* a) { EditRow(a, 1, QStringLiteral("note-by-1")); });
      next_.push_back(answer);
      EditRow(b, 1, QStringLiteral("note-by-2"));
      rowsOfB = Comments(b);
    });
    Entry edited = two_;
    edited.note = answer == QMessageBox::Yes ? "note-by-2" : "note-by-1";
    EXPECT_EQ(FileEntries(), (std::vector<Entry>{one_, edited}));
    EXPECT_EQ(rowsOfB, (std::vector<std::string>{"note-one", edited.note}));
    const std::vector<Shown> told = {
        {1, Filled(StringId::AnnotationNoteChanged, {Name(two_), "note-by-1"})}};
    EXPECT_EQ(shown_, told);
  }
}

// A's list shows an annotation that B then deletes, or whose note B changes;
// A deletes it on its row: the first is told and nothing else is deleted,
// the second is shown with its note now and deleted only on Yes.
TEST_F(SharedAnnotationsTest, ADeleteOfAnAnnotationChangedInTheOtherWindowIsToldOrAsked) {
  Start();
  WithList(0, [&](AnnotationsDialog* a) {
    WithList(1, [&](AnnotationsDialog* b) { DeleteRow(b, 0); });
    DeleteRow(a, 0);  // note-one, deleted in B
  });
  EXPECT_EQ(FileEntries(), std::vector<Entry>{two_});
  Entry changed = two_;
  for (const char* note : {"note-by-2", "note-by-3"}) {
    const std::string before = changed.note;
    WithList(0, [&](AnnotationsDialog* a) {
      ASSERT_EQ(Comments(a), std::vector<std::string>{before});
      WithList(1, [&](AnnotationsDialog* b) { EditRow(b, 0, QString::fromUtf8(note)); });
      next_.push_back(QMessageBox::Yes);  // the question of the delete
      next_.push_back(std::string(note) == "note-by-2" ? QMessageBox::No : QMessageBox::Yes);
      DeleteRow(a, 0);
    });
    changed.note = note;
  }
  EXPECT_EQ(FileEntries(), std::vector<Entry>{}) << "deleted on the second Yes";
  const std::vector<Shown> told = {
      {1, Confirm()},
      {0, Confirm()},
      {0, Filled(StringId::AnnotationGoneNotDeleted, {Name(one_)})},
      {0, Confirm()},
      {0, Filled(StringId::AnnotationNoteChangedDelete, {Name(two_), "note-by-2"})},
      {0, Confirm()},
      {0, Filled(StringId::AnnotationNoteChangedDelete, {Name(two_), "note-by-3"})},
  };
  EXPECT_EQ(shown_, told);
}

// B adds note-three while A shows another page: A's page, shown again,
// highlights it. B adds note-four: A's list, opened after, holds it (read
// again with nothing else in between), and after A's own edit the list holds
// what the file holds.
TEST_F(SharedAnnotationsTest, AnAdditionInTheOtherWindowIsListedAndHighlighted) {
  Start();
  const Entry three = Line(5, 5, "note-three");
  const Entry four = Line(7, 9, "note-four");
  // B annotates as its Annotate command does.
  auto add = [&](const Entry& e) {
    std::string text, note;
    AnnotEntry entry = Record(e, &text, &note);
    EngineObject* b = views_[1]->textView();
    ASSERT_EQ(OpsOf<TextViewOps>(b).annotCommand(b, TextViewAnnot::Add, 0, &entry), kOk);
  };

  EXPECT_EQ(Highlighted(0, 5), 0);
  views_[0]->PageDown(true);
  views_[0]->Render();
  add(three);
  views_[0]->PageUp(true);
  EXPECT_GT(Highlighted(0, 5), 0) << "A's page highlights note-three";
  KeepPicture(frames_[0].get(), QStringLiteral("shared_annotations_page_of_a"));
  add(four);
  WithList(0, [&](AnnotationsDialog* a) {
    EXPECT_EQ(Comments(a),
              (std::vector<std::string>{"note-one", "note-two", "note-three", "note-four"}));
    EditRow(a, 2, QStringLiteral("note-three-edited"));
    EXPECT_EQ(Comments(a),
              (std::vector<std::string>{"note-one", "note-two", "note-three-edited", "note-four"}));
  });
  EXPECT_GT(Highlighted(0, 9), 0) << "and note-four";
  Entry edited = three;
  edited.note = "note-three-edited";
  EXPECT_EQ(FileEntries(), (std::vector<Entry>{one_, two_, edited, four}));
  EXPECT_EQ(shown_, std::vector<Shown>{});
}

// B adds note-three while A's list shows note-one and note-two; A's Delete
// All deletes those two only, and A is told that the one added meanwhile
// was kept.
TEST_F(SharedAnnotationsTest, DeleteAllKeepsAnAnnotationAddedInTheOtherWindowAndSaysSo) {
  Start();
  const Entry three = Line(5, 5, "note-three");
  WithList(0, [&](AnnotationsDialog* a) {
    AnnotStore* b = nullptr;
    ASSERT_EQ(AnnotStore_Open(U16(notes_).c_str(), 0, kAnnotOpenWrite, &b), kOk);
    EXPECT_EQ(Add(b, three), kOk);
    EXPECT_EQ(AnnotStore_Close(b), kOk);
    next_.push_back(QMessageBox::Yes);
    a->deleteAllButton()->click();
    EXPECT_EQ(Comments(a), std::vector<std::string>{"note-three"});
  });
  EXPECT_EQ(FileEntries(), std::vector<Entry>{three});
  const std::vector<Shown> told = {
      {0, AnnotationText::kConfirmDeleteAll},
      {0, Filled(StringId::AnnotationsAddedKept, {"1"})},
  };
  EXPECT_EQ(shown_, told);
}

// The annotations file made read-only (no write bit for anyone: refused
// whoever runs the reader) while the book is open: an edit from the list is
// refused, the user told which file, and the file stays as it was.
TEST_F(SharedAnnotationsTest, AReadOnlyAnnotationsFileIsToldAndNotWritten) {
  Start();
  ASSERT_EQ(chmod(notes_.c_str(), 0444), 0);
  const std::string before = ReadFileBytes(notes_);
  WithList(0, [&](AnnotationsDialog* a) {
    EditRow(a, 0, QStringLiteral("not stored"));
    EXPECT_EQ(Comments(a), (std::vector<std::string>{"note-one", "note-two"}));
  });
  EXPECT_EQ(ReadFileBytes(notes_), before);
  const std::vector<Shown> told = {{0, Filled(StringId::AnnotationsFileReadOnly, {notes_})}};
  EXPECT_EQ(shown_, told);
  struct stat st {};
  ASSERT_EQ(stat(notes_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ASSERT_EQ(chmod(notes_.c_str(), 0644), 0);
}

}  // namespace
