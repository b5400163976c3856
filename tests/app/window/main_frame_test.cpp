// The main window with real documents, headless: two documents open side by
// side and both show their text; an open document is brought to the front
// instead of opened twice; a file no handler takes is refused; the recent
// list keeps nine entries, newest first; the page chosen in Print Set-up,
// reached from the File menu, is the page the next print and the preview
// use; the status bar's lock indicators are lit while the keyboard's lock
// lights are on, and greyed while they are off.
#include "app/window/main_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/program/reader_dialogs.h"
#include "app/window/kelpo_view.h"
#include "app/window/print_job.h"
#include "app/window/print_preview.h"
#include "engine/runtime/dict.h"
#include "engine/stores/settings_store.h"
#include "tests/app/support/hang_ceiling.h"
#include "tests/app/support/modal_script.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/support/peer.h"
#include "tests/support/record_db_fixtures.h"

namespace {

// In the page set-up dialog: the orientation button of that name
// ("Landscape", "Portrait") and, when one is named, the paper size of that
// name; whether the dialog offered all of them.
bool ChoosePage(QPageSetupDialog* dialog, const QString& orientation, const QString& size = {}) {
  bool turned = false, sized = size.isEmpty();
  for (QRadioButton* button : dialog->findChildren<QRadioButton*>()) {
    if (button->text().remove(QLatin1Char('&')) != orientation) continue;
    button->click();
    turned = true;
  }
  for (QComboBox* box : dialog->findChildren<QComboBox*>()) {
    if (sized) break;
    const int at = box->findText(size);
    if (at < 0) continue;
    box->setCurrentIndex(at);
    sized = true;
  }
  return turned && sized;
}

class MainFrameTest : public ReaderTest {
 protected:
  // The size of a printed file's pages in points, as pdfinfo reads it (and
  // all it said).
  static void PdfPageSize(const std::string& pdf, double* w, double* h, std::string* info) {
    int status = -1;
    *info = RunPeer("pdfinfo '" + pdf + "'", "", &status);
    ASSERT_EQ(status, 0) << *info;
    const std::size_t at = info->find("Page size:");
    ASSERT_NE(at, std::string::npos) << *info;
    ASSERT_EQ(std::sscanf(info->c_str() + at, "Page size: %lf x %lf", w, h), 2) << *info;
  }
  // The share of inked (not background) pixels in a rectangle of the window.
  static double Ink(const QImage& picture, const QRect& r) {
    const QColor background = picture.pixelColor(r.center().x(), r.bottom() - 2);
    int inked = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x, ++all)
        inked += picture.pixelColor(x, y) != background;
    return all == 0 ? 0 : static_cast<double>(inked) / all;
  }
};

TEST_F(MainFrameTest, TwoDocumentsSideBySideBothShowTheirText) {
  KELPO_REQUIRE_PEER("txt2pdbdoc");
  WriteFile("book.txt", NumberedLines(80, " of a Palm Doc book with words to read."));
  int status = -1;
  RunPeer("txt2pdbdoc Book '" + files_.File("book.txt") + "' '" + files_.File("book.pdb") + "'", "",
          &status);
  ASSERT_EQ(status, 0);
  const QString notes = WriteFile("notes.txt", "Notes in plain text.\nA second line of notes.\n");

  const auto frame = ShownWindow(QSize(900, 600));
  ASSERT_TRUE(frame->OpenDocumentFile(QString::fromStdString(files_.File("book.pdb"))));
  ASSERT_TRUE(frame->OpenDocumentFile(notes));
  frame->area()->tileSubWindows();
  Settle();
  const QImage picture = frame->grab().toImage();
  KeepPicture(picture, QStringLiteral("main_window_two_documents"));

  const QList<KelpoView*> views = frame->Views();
  ASSERT_EQ(views.size(), 2);
  for (KelpoView* view : views) {
    SCOPED_TRACE(view->parentWidget()->windowTitle().toStdString());
    EXPECT_TRUE(view->layoutValid());
    const QRect area(view->viewport()->mapTo(frame.get(), QPoint(0, 0)), view->viewport()->size());
    // Text covers a fair part of the top of each window.
    const QRect top(area.topLeft(), QSize(area.width() / 2, std::min(area.height(), 40)));
    EXPECT_GT(Ink(picture, top), 0.02);
  }

  // The same file again (by another name of it): the window comes forward.
  const QString again = QString::fromStdString(files_.Path() + "/./book.pdb");
  ASSERT_TRUE(frame->OpenDocumentFile(again));
  EXPECT_EQ(frame->Views().size(), 2);
  EXPECT_EQ(frame->area()->activeSubWindow()->windowTitle(), QStringLiteral("book.pdb"));
}

TEST_F(MainFrameTest, RecentListKeepsNineNewestFirstAndForgetsFilesThatFail) {
  const auto frame = NewWindow();
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(frame->OpenDocumentFile(
        WriteFile("doc" + std::to_string(i) + ".txt", "document " + std::to_string(i) + "\n")));
  }
  QStringList recent = settings_.settings().value("Recent File List/Files").toStringList();
  ASSERT_EQ(recent.size(), kRecentFiles);
  EXPECT_TRUE(recent.front().endsWith("doc10.txt"));
  EXPECT_TRUE(recent.back().endsWith("doc2.txt"));

  // A recent file that has gone is dropped from the list when it fails.
  const QString gone = recent[3];
  for (KelpoView* view : frame->Views())
    if (view->parentWidget()->windowTitle() == QFileInfo(gone).fileName())
      static_cast<QMdiSubWindow*>(view->parentWidget())->close();
  // The closed window goes (and keeps its settings) before its file does, as
  // it would on the way back to the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Settle();
  ASSERT_TRUE(QFile::remove(gone));
  EXPECT_FALSE(frame->OpenDocumentFile(gone));
  recent = settings_.settings().value("Recent File List/Files").toStringList();
  EXPECT_FALSE(recent.contains(gone));
}

TEST_F(MainFrameTest, DroppedFilesOpenUpToSixteenAndFoldersAreSkipped) {
  const auto frame = NewWindow();
  QList<QUrl> urls;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(files_.File("folder.txt"))));
  urls.append(QUrl::fromLocalFile(QString::fromStdString(files_.File("folder.txt"))));
  for (int i = 0; i < 20; ++i) {
    urls.append(
        QUrl::fromLocalFile(WriteFile("dropped" + std::to_string(i) + ".txt", "dropped\n")));
  }
  frame->OpenDroppedFiles(urls);
  // Sixteen taken: the folder and fifteen files.
  EXPECT_EQ(frame->Views().size(), 15);
}

TEST_F(MainFrameTest, AFirstRunAddsTheDefaultCategories) {
  auto topLevelNames = [](EngineObject* store) {
    EngineObject* dict = nullptr;
    std::vector<std::u16string> names;
    if (IsFailure(Settings_GetCategorySet(store, &dict)) || dict == nullptr) return names;
    for (const char16_t* name : {u"Business", u"Personal"}) {
      std::uint16_t id = 0;
      if (Dict_AddPath(dict, nullptr, name, 0, 0, 0, &id) == kOk) names.push_back(name);
    }
    return names;
  };
  {
    const auto first = NewWindow();
    ASSERT_NE(first->store(), nullptr);
    EXPECT_EQ(topLevelNames(first->store()).size(), 2u);
  }
  const auto second = NewWindow();
  EXPECT_EQ(topLevelNames(second->store()).size(), 2u);
}

TEST_F(MainFrameTest, PrintSetUpChoiceIsUsedByTheNextPrint) {
  KELPO_REQUIRE_PEER("pdfinfo");
  const QString notes = WriteFile("notes.txt", "Notes in plain text.\nA second line of notes.\n");
  const auto frame = ShownWindow(QSize(900, 600));
  ASSERT_TRUE(frame->OpenDocumentFile(notes));
  Settle();
  KelpoView* view = frame->ActiveView();
  ASSERT_NE(view, nullptr);

  // Print Set-up, choosing landscape paper.
  modal_script::WhenModal<QPageSetupDialog>([](QPageSetupDialog* dialog) {
    EXPECT_TRUE(ChoosePage(dialog, QStringLiteral("Landscape")))
        << "the page set-up dialog offers no landscape choice";
    dialog->accept();
  });
  frame->RunCommand(Cmd::PrintSetup);
  modal_script::CancelPending();

  // The next print takes the chosen page.
  const std::string pdf = files_.File("notes.pdf");
  QPrinter printer(QPrinter::HighResolution);
  KelpoView_UsePrintSetup(view, &printer);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  ASSERT_TRUE(KelpoView_PrintTo(view, &printer));
  double w = 0, h = 0;
  std::string info;
  ASSERT_NO_FATAL_FAILURE(PdfPageSize(pdf, &w, &h, &info));
  EXPECT_GT(w, h) << info;
}

TEST_F(MainFrameTest, StatusBarShowsTheMessageAndTheThreeLockIndicators) {
  const auto frame = ShownWindow();
  Settle();
  EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), "Ready");
  QStringList shown;
  for (QLabel* label : frame->statusBar()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label->isVisible()) shown << label->text();
  EXPECT_EQ(shown.join(QLatin1Char(' ')).toStdString(), "CAP NUM SCRL");
}

TEST_F(MainFrameTest, PrintSetUpFromTheFileMenuSetsThePaperOfTheNextPrint) {
  KELPO_REQUIRE_PEER("pdfinfo");
  WriteFile("notes.txt", "Notes in plain text.\nA second line of notes.\n");
  const auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, "notes.txt");
  ASSERT_NE(view, nullptr);

  // The File menu holds Print Set-up beside Print and Print Preview.
  QMenu* file = frame->menu(MenuId::File);
  const QList<QAction*> entries = file->actions();
  const qsizetype setUp = entries.indexOf(frame->action(Cmd::PrintSetup));
  ASSERT_GE(setUp, 0) << "Print Set-up is not in the File menu";
  const qsizetype print = entries.indexOf(frame->action(Cmd::Print));
  const qsizetype preview = entries.indexOf(frame->action(Cmd::PrintPreview));
  EXPECT_LE(std::abs(setUp - print), 2);
  EXPECT_LE(std::abs(setUp - preview), 2);

  // Chosen as a user does: a click on the menu's title, then on the entry.
  // The paper chosen there: A5, landscape.
  bool chosen = false;
  modal_script::WhenModal<QPageSetupDialog>([&chosen](QPageSetupDialog* dialog) {
    chosen = ChoosePage(dialog, QStringLiteral("Landscape"), QStringLiteral("A5"));
    dialog->accept();
  });
  const QRect title = frame->menuBar()->actionGeometry(file->menuAction());
  QTest::mouseClick(frame->menuBar(), Qt::LeftButton, {}, title.center());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
  QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(entries[setUp]).center());
  modal_script::CancelPending();
  ASSERT_TRUE(chosen) << "the page set-up dialog offers no A5 landscape paper";

  // The next print, from its key, prints on that paper.
  const std::string pdf = files_.File("notes.pdf");
  modal_script::WhenModal<QPrintDialog>([&pdf](QPrintDialog* dialog) {
    dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
    dialog->printer()->setOutputFileName(QString::fromStdString(pdf));
    dialog->done(QDialog::Accepted);
  });
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  view->setFocus();
  QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier);
  modal_script::CancelPending();
  double w = 0, h = 0;
  std::string info;
  ASSERT_NO_FATAL_FAILURE(PdfPageSize(pdf, &w, &h, &info));
  // A5 is 210 mm by 148 mm: 595.3 by 419.5 points, the long side across.
  EXPECT_NEAR(w, 595.3, 1.0) << info;
  EXPECT_NEAR(h, 419.5, 1.0) << info;
}

// Print Preview lays its sheets out on the paper chosen in Print Set-up:
// each paper set there (neither of them the one a printer starts with) is
// the preview's page, in size and orientation, and the sheet on show has
// its shape.
TEST_F(MainFrameTest, PrintPreviewShowsThePaperChosenInPrintSetUp) {
  WriteFile("notes.txt", "Notes in plain text.\nA second line of notes.\n");
  const auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, "notes.txt");
  ASSERT_NE(view, nullptr);
  const QPageLayout fresh = QPrinter(QPrinter::HighResolution).pageLayout();
  struct Paper {
    QPageSize::PageSizeId size;
    QPageLayout::Orientation orientation;
    const char* button;
  } papers[] = {
      {QPageSize::A5, QPageLayout::Landscape, "Landscape"},
      {QPageSize::Legal, QPageLayout::Portrait, "Portrait"},
  };
  for (const Paper& paper : papers) {
    const QPageSize size(paper.size);
    SCOPED_TRACE(size.name().toStdString() + ", " + paper.button);
    ASSERT_FALSE(fresh.pageSize().isEquivalentTo(size) && fresh.orientation() == paper.orientation)
        << "a printer starts with this paper: the preview would show it anyway";

    bool chosen = false;
    modal_script::WhenModal<QPageSetupDialog>([&](QPageSetupDialog* dialog) {
      chosen = ChoosePage(dialog, QLatin1String(paper.button), size.name());
      dialog->accept();
    });
    frame->RunCommand(Cmd::PrintSetup);
    modal_script::CancelPending();
    ASSERT_TRUE(chosen) << "the page set-up dialog does not offer this paper";

    std::optional<QPageLayout> shown;
    QImage sheet;
    modal_script::WhenModal<PrintPreview>([&](PrintPreview* preview) {
      preview->Refresh();
      shown = preview->pageLayout();
      sheet = preview->sheet(0);
      preview->reject();
    });
    frame->RunCommand(Cmd::PrintPreview);
    modal_script::CancelPending();
    ASSERT_TRUE(shown.has_value()) << "no preview showed";
    EXPECT_TRUE(shown->pageSize().isEquivalentTo(size)) << shown->pageSize().name().toStdString();
    EXPECT_EQ(shown->orientation(), paper.orientation);
    ASSERT_FALSE(sheet.isNull());
    QSizeF mm = size.size(QPageSize::Millimeter);
    if (paper.orientation == QPageLayout::Landscape) mm.transpose();
    EXPECT_NEAR(double(sheet.width()) / sheet.height(), mm.width() / mm.height(), 0.02)
        << sheet.width() << " x " << sheet.height() << " pixels";
  }
}

// The keyboard's lock lights as the kernel lists them (a folder per light,
// its brightness in a file): each indicator is lit while its light is on and
// greyed while it is off, as the window shows it, and follows the lights as
// they change.
TEST_F(MainFrameTest, StatusBarLightsTheLockIndicatorsAsTheKeyboardLightsAre) {
  const auto frame = ShownWindow();
  Settle();
  QLabel* indicators[3] = {};
  const QString names[3] = {QStringLiteral("CAP"), QStringLiteral("NUM"), QStringLiteral("SCRL")};
  for (QLabel* label : frame->statusBar()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    for (int i = 0; i < 3; ++i)
      if (label->text() == names[i]) indicators[i] = label;
  for (QLabel* label : indicators)
    ASSERT_NE(label, nullptr);

  const std::string leds = files_.File("leds");
  const char* const lights[3] = {"input3::capslock", "input3::numlock", "input3::scrolllock"};
  for (const char* light : lights)
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(leds + "/" + light)));
  // The darkest grey of an indicator's text as the window draws it.
  auto ink = [](QLabel* label) {
    const QImage picture = label->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        darkest = std::min(darkest, qGray(picture.pixel(x, y)));
    return darkest;
  };
  const struct {
    bool on[3];  // caps, num, scroll
  } states[] = {
      {{true, false, true}}, {{false, true, false}}, {{true, true, true}}, {{false, false, false}}};
  int litInk = 0, greyInk = 255;  // the palest lit and the darkest greyed text
  bool first = true;
  for (const auto& state : states) {
    for (int i = 0; i < 3; ++i)
      WriteFileBytes(leds + "/" + lights[i] + "/brightness", state.on[i] ? "1\n" : "0\n");
    auto follows = [&] {
      for (int i = 0; i < 3; ++i)
        if (indicators[i]->isEnabled() != state.on[i]) return false;
      return true;
    };
    if (first) {
      // The lights are read at once from the folder given ...
      frame->SetLockLightFolder(QString::fromStdString(leds));
      KeepPicture(frame->statusBar()->grab().toImage(), QStringLiteral("status_bar_cap_scrl_lit"));
      first = false;
    } else {
      // ... and again as the window refreshes itself while idle.
      EXPECT_TRUE(QTest::qWaitFor(follows, kHangCeilingMs));
    }
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(indicators[i]->isEnabled(), state.on[i])
          << names[i].toStdString() << (state.on[i] ? " lit" : " greyed");
      EXPECT_EQ(indicators[i]->text(), names[i]);
      if (state.on[i]) {
        litInk = std::max(litInk, ink(indicators[i]));
      } else {
        greyInk = std::min(greyInk, ink(indicators[i]));
      }
    }
  }
  EXPECT_LT(litInk + 40, greyInk) << "a lit indicator is drawn darker than a greyed one";
}

}  // namespace
