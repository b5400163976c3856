/*
 * Qt dialogs for annotations: one edits a single annotation's text, comment and colour, one lists
 * the annotations of a store with View/Edit, Go To, Delete and Delete All, and one picks or
 * detaches the annotations file. The list dialog keeps rows_ parallel to the list's rows, rereads
 * the store through Fill after every change, and hands each change the row as it was shown plus
 * teller_ for reporting. RunAnnotationsDialog and RunAnnotationSettingsDialog get the store and
 * path from the text view through annotCommand, run a dialog through its Exec function, then apply
 * Go To or the new path and call redraw.
 */
#include "app/dialogs/annotation_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <vector>

#include "app/core/annotation_rules.h"
#include "app/core/doc_open.h"
#include "app/core/strings.h"
#include "app/ui/message_box.h"
#include "engine/runtime/allocator.h"
#include "engine/stores/annot_store.h"
#include "engine/view/text_view.h"

namespace AnnotationText {
// The strings the dialogs show; kTooLong's %1 is filled by QString::arg with the character limit.
const char* const kTextColumn = "Text";
const char* const kCommentColumn = "Comment";
const char* const kSelectFirst = "You must select an annotation first.";
const char* const kConfirmDelete = "Are you sure you want to delete the selected annotation?";
const char* const kConfirmDeleteAll = "Are you sure you want to delete all annotations?";
const char* const kFileDialogTitle = "Select Existing Annotations File or Enter New File Name";
const char* const kFileFilter = "Kelpo Annotations (*.kpa)";
const char* const kNotAnnotationsFile =
    "The file you selected is not an annotations file. Overwrite it?";
const char* const kTooLong = "Enter no more than %1 characters.";
}  // namespace AnnotationText

namespace {

// Annotation commands of the text view.
constexpr std::uint32_t kPathUnits = 261;  // a path of 260 units and its NUL

// kColourRole is the item data role under which each colour entry keeps its QColor; the delegate
// reads it back to paint the swatch, so the two must match. The other two are pixel sizes.
constexpr int kColourRole = Qt::UserRole;
constexpr int kSwatchMargin = 2;
constexpr int kNameGap = 8;

// The length comes from size(), not from a terminating NUL, and the units are copied as they
// stand.
QString ToQt(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// QString's UTF-16 buffer is read as char16_t units, with the length taken from size().
std::u16string FromQt(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

// The swatch is twice as wide as high, e.g. height 14 gives 28x14. The frame is drawn to width-1
// and height-1 because a one-pixel pen drawRect covers one pixel more than its size, which keeps
// the border inside the pixmap.
QPixmap Swatch(const QColor& colour, int height) {
  QPixmap pixmap(2 * height, height);
  pixmap.fill(colour);
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, pixmap.width() - 1, pixmap.height() - 1);
  return pixmap;
}

// A row of the list is one line: its line breaks show as blanks.
QString RowText(std::u16string text) {
  // CR and LF are replaced one by one, so a CR-LF pair becomes two blanks.
  for (char16_t& c : text) {
    if (c == u'\n' || c == u'\r') c = u' ';
  }
  return ToQt(text);
}

// A cell's text, with its tip for when the column cuts it short.
void SetCell(QTreeWidgetItem* item, int column, const QString& text) {
  item->setText(column, text);
  item->setToolTip(column, text);
}

// Shorthand for the text view operation table of v, used for every annotCommand call below.
TextViewOps const& Tv(EngineObject* v) {
  return OpsOf<TextViewOps>(v);
}

}  // namespace

// ---------------------------------------------------------------------------

void AnnotationColourDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  // Paints the colour list entry by hand: the background follows selection, then a swatch twice as
  // wide as the inset height, then the name after a gap. For a 100x20 rect at 0,0: inner is 2..97
  // by 2..17 (height 16), the swatch covers x 2..33, and the name starts at x 42 with width 56.
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QPalette& palette = option.palette;
  const QColor background = palette.color(selected ? QPalette::Highlight : QPalette::Base);
  const QColor foreground = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  // save/restore keeps the pen changes below from reaching the painter's later users.
  painter->save();
  painter->fillRect(option.rect, background);
  const QRect inner =
      option.rect.adjusted(kSwatchMargin, kSwatchMargin, -kSwatchMargin, -kSwatchMargin);
  const QRect swatch(inner.left(), inner.top(), 2 * inner.height(), inner.height());
  painter->fillRect(swatch, index.data(kColourRole).value<QColor>());
  painter->setPen(foreground);
  painter->drawRect(swatch.adjusted(0, 0, -1, -1));
  // max(0, ...) keeps the name rect from getting a negative width when the row is narrower than
  // the swatch.
  const QRect name(swatch.right() + 1 + kNameGap, inner.top(),
                   std::max(0, inner.right() - swatch.right() - kNameGap), inner.height());
  painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
  // The focus frame is drawn last, over the whole row, by the application style.
  if ((option.state & QStyle::State_HasFocus) != 0) {
    QStyleOptionFocusRect focus;
    focus.initFrom(option.widget);
    focus.rect = option.rect;
    focus.backgroundColor = background;
    QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
  }
  painter->restore();
}

QSize AnnotationColourDelegate::sizeHint(const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  // Height is at least the font height plus both margins. Width adds both margins, a swatch twice
  // the inner height, the gap and the name's advance. Font height 14 with a smaller base gives
  // height 18 and swatch 28, so width is 4+28+8 plus the text.
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  const int height = std::max(base.height(), option.fontMetrics.height() + 2 * kSwatchMargin);
  const int width = 2 * kSwatchMargin + 2 * (height - 2 * kSwatchMargin) + kNameGap +
                    option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
  return {width, height};
}

// ---------------------------------------------------------------------------

AnnotationDialog::AnnotationDialog(const AnnotationDialogFields& fields, QWidget* parent)
    : QDialog(parent), fields_(fields) {
  setWindowTitle(QStringLiteral("Annotation"));
  text_ = new QPlainTextEdit(this);
  comment_ = new QPlainTextEdit(this);
  colour_ = new QComboBox(this);
  colour_->setItemDelegate(new AnnotationColourDelegate(colour_));
  // Swatches are two pixels shorter than a text line; the icon size below uses the same height so
  // icons are not scaled.
  const int swatchHeight = fontMetrics().height() - 2;
  for (const AnnotationColour& c : Annotation_ParsePalette(kAnnotationPaletteText)) {
    const QColor colour(c.red, c.green, c.blue);
    colour_->addItem(QIcon(Swatch(colour, swatchHeight)), QString::fromStdString(c.name));
    // The colour also goes under kColourRole because the delegate paints the swatch from that
    // data, not from the icon.
    colour_->setItemData(colour_->count() - 1, colour, kColourRole);
  }
  colour_->setIconSize(QSize(2 * swatchHeight, swatchHeight));
  // Annotation_ShownColour yields a 1-based colour number; the combo index is one less.
  colour_->setCurrentIndex(Annotation_ShownColour(fields_.colour) - 1);

  // The widget shows a CR-LF pair as two breaks: each is one line feed.
  text_->setPlainText(
      ToQt(Annotation_TextFromEdit(Annotation_TextForEdit(fields_.text, fields_.joinLineBreaks))));
  comment_->setPlainText(ToQt(fields_.comment));

  // The & marks each label's mnemonic; setBuddy sends that key's focus to the field.
  auto* textLabel = new QLabel(QStringLiteral("&Text:"), this);
  textLabel->setBuddy(text_);
  auto* commentLabel = new QLabel(QStringLiteral("&Comment:"), this);
  commentLabel->setBuddy(comment_);
  auto* colourLabel = new QLabel(QStringLiteral("C&olor:"), this);
  colourLabel->setBuddy(colour_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // accepted goes to this class's accept, which checks lengths first; rejected closes without
  // touching fields_.
  connect(buttons, &QDialogButtonBox::accepted, this, &AnnotationDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* grid = new QGridLayout;
  grid->addWidget(textLabel, 0, 0, Qt::AlignTop);
  grid->addWidget(text_, 0, 1);
  grid->addWidget(commentLabel, 1, 0, Qt::AlignTop);
  grid->addWidget(comment_, 1, 1);
  grid->addWidget(colourLabel, 2, 0);
  auto* colourRow = new QHBoxLayout;
  colourRow->addWidget(colour_);
  colourRow->addStretch(1);
  grid->addLayout(colourRow, 2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
  resize(380, 320);
}

// Each field's length is counted in UTF-16 units of the widget text. The first field over
// kAnnotationMaxEditChars shows the limit, takes focus, and leaves the dialog open with fields_
// unchanged.
void AnnotationDialog::accept() {
  for (QPlainTextEdit* edit : {text_, comment_}) {
    if (edit->toPlainText().size() > static_cast<qsizetype>(kAnnotationMaxEditChars)) {
      Message_Show(this, QString::fromUtf8(AnnotationText::kTooLong).arg(kAnnotationMaxEditChars),
                   QMessageBox::Warning);
      edit->setFocus();
      return;
    }
  }
  const int item = colour_->currentIndex();
  // The index becomes a 1-based colour number. Index 0 gives 1, and -1 (nothing chosen) or
  // anything past kAnnotationColourCount falls back to 1.
  fields_.colour = item >= 0 && item < kAnnotationColourCount ? item + 1 : 1;
  // Both texts go through Annotation_TextFromEdit, undoing the line-break form the widget uses.
  fields_.text = Annotation_TextFromEdit(FromQt(text_->toPlainText()));
  fields_.comment = Annotation_TextFromEdit(FromQt(comment_->toPlainText()));
  QDialog::accept();
}

// *fields is written only when the dialog is accepted; on Cancel the caller's values stay as they
// were.
bool RunAnnotationDialog(QWidget* parent, AnnotationDialogFields* fields) {
  AnnotationDialog dialog(*fields, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  *fields = dialog.fields();
  return true;
}

// ---------------------------------------------------------------------------

AnnotationsDialog::AnnotationsDialog(KelpoDoc* doc, AnnotStore* store, const std::u16string& file,
                                     QWidget* parent)
    : QDialog(parent), doc_(doc), store_(store) {
  // teller_ carries the prompter (null without a document), the document's charset and the file
  // path to every store operation, so those operations can report.
  teller_ = {doc != nullptr ? doc->context().prompter : nullptr, Charset(), file};
  setWindowTitle(QStringLiteral("Annotations"));
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Sorting stays off so that row i of the list is always rows_[i]; SelectedEntry and the handlers
  // index rows_ by list row.
  list_->setSortingEnabled(false);
  list_->setUniformRowHeights(true);
  list_->setHeaderLabels({QString::fromUtf8(AnnotationText::kTextColumn),
                          QString::fromUtf8(AnnotationText::kCommentColumn)});
  list_->header()->setSectionsClickable(false);
  list_->header()->setStretchLastSection(true);

  viewEdit_ = new QPushButton(QStringLiteral("&View/Edit..."), this);
  goTo_ = new QPushButton(QStringLiteral("&Go To"), this);
  delete_ = new QPushButton(QStringLiteral("&Delete"), this);
  deleteAll_ = new QPushButton(QStringLiteral("Delete &All"), this);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  // Only OK is the default button. The others drop auto-default so Enter in the list triggers OK,
  // not the focused action.
  ok->setDefault(true);
  for (QPushButton* b : {viewEdit_, goTo_, delete_, deleteAll_})
    b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {viewEdit_, goTo_, delete_, deleteAll_})
    buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(520, 320);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(viewEdit_, &QPushButton::clicked, this, &AnnotationsDialog::OnViewEdit);
  connect(goTo_, &QPushButton::clicked, this, &AnnotationsDialog::OnGoTo);
  connect(delete_, &QPushButton::clicked, this, &AnnotationsDialog::OnDelete);
  connect(deleteAll_, &QPushButton::clicked, this, &AnnotationsDialog::OnDeleteAll);

  Fill();
  // Each column half of the list less a vertical scroll bar.
  layout->activate();
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
  list_->setColumnWidth(0, std::max(40, (list_->width() - 2 * list_->frameWidth() - bar) / 2));
}

// The document's encoding decides how stored bytes are decoded and encoded; 0 without a document.
std::uint32_t AnnotationsDialog::Charset() const {
  return doc_ != nullptr ? doc_->state().encoding : 0;
}

// Rebuilds rows_ and the list together from the store. Each cell decodes at most
// kAnnotationListBytes bytes into at most kAnnotationListChars characters. row is clamped, so
// after deleting the last row the new last row is selected.
void AnnotationsDialog::Fill(int row) {
  list_->clear();
  // Another window or program may have stored since this one last read the
  // file: the list shows it as stored now.
  if (store_ != nullptr) (void)AnnotStore_Refresh(store_, nullptr);  // a file gone: as read
  rows_ = Annotation_ReadAll(store_);
  auto cell = [this](const std::string& bytes) {
    const std::string_view shown(bytes.data(),
                                 std::min<std::size_t>(bytes.size(), kAnnotationListBytes));
    return RowText(Annotation_DecodeText(shown, Charset(), kAnnotationListChars));
  };
  for (const AnnotationAsRead& a : rows_) {
    auto* item = new QTreeWidgetItem(list_);
    SetCell(item, 0, cell(a.text));
    SetCell(item, 1, cell(a.note));
  }
  if (list_->topLevelItemCount() > 0) {
    row = std::clamp(row, 0, list_->topLevelItemCount() - 1);
    list_->setCurrentItem(list_->topLevelItem(row));
    list_->setFocus();
  }
}

// A row counts only when the current item is also selected; otherwise the user is warned and -1
// returned. A row past rows_ returns -1 without a message.
int AnnotationsDialog::SelectedEntry() {
  QTreeWidgetItem* item = list_->currentItem();
  const int row = item != nullptr && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1;
  if (row < 0) {
    Message_Show(this, QString::fromUtf8(AnnotationText::kSelectFirst), QMessageBox::Warning);
    return -1;
  }
  return row < static_cast<int>(rows_.size()) ? row : -1;
}

// The chosen row and a copy of its entry are kept for ExecAnnotationsDialog, which recognises Go
// To by kGoToResult.
void AnnotationsDialog::OnGoTo() {
  const int row = SelectedEntry();
  if (row < 0) return;
  chosen_ = row;
  chosenAnnotation_ = rows_[row];
  done(kGoToResult);
}

// Every change goes to the annotation of the row as the list showed it, in
// the file as it is then; the list then shows the file as stored.
void AnnotationsDialog::OnDelete() {
  const int row = SelectedEntry();
  if (row < 0) return;
  // The copy taken before the question is what the store matches against, even though rows_ is
  // rebuilt afterwards.
  const AnnotationAsRead shown = rows_[row];
  if (!Message_AskYesNo(this, QString::fromUtf8(AnnotationText::kConfirmDelete),
                        QMessageBox::Question))
    return;
  // changed_ is set only on success, but Fill runs either way so the list matches the store;
  // Fill(row) keeps the selection near the deleted row.
  if (Annotation_StoreDelete(store_, shown, teller_)) changed_ = true;
  Fill(row);
}

void AnnotationsDialog::OnDeleteAll() {
  // Nothing happens without a store or with an empty list. The snapshot is taken before the
  // question, so the delete covers exactly what the user saw.
  if (store_ == nullptr || rows_.empty()) return;
  const std::vector<AnnotationAsRead> shown = rows_;
  if (!Message_AskYesNo(this, QString::fromUtf8(AnnotationText::kConfirmDeleteAll),
                        QMessageBox::Question))
    return;
  const bool deleted = Annotation_StoreDeleteShown(store_, shown, teller_);
  Fill();
  if (!deleted) return;
  changed_ = true;
  // Only those shown were deleted: what another window added meanwhile (at
  // a place none of them had; one changed meanwhile the store told of) stays,
  // and the user is told.
  const auto added = std::count_if(rows_.begin(), rows_.end(), [&](const AnnotationAsRead& a) {
    return std::none_of(shown.begin(), shown.end(), [&](const AnnotationAsRead& s) {
      return s.start == a.start && s.length == a.length;
    });
  });
  if (added > 0 && teller_.prompter != nullptr)
    teller_.prompter->Tell(StringId::AnnotationsAddedKept, {std::to_string(added)},
                           Prompter::Icon::Exclamation);
}

// The entry is decoded in full (kAnnotTextAll) for editing. On OK a copy is re-encoded in the same
// charset with the new colour, and the store gets both the shown and edited forms, so it can find
// the stored one.
void AnnotationsDialog::OnViewEdit() {
  const int row = SelectedEntry();
  if (row < 0) return;
  const AnnotationAsRead shown = rows_[row];
  AnnotationDialogFields fields;
  fields.text = Annotation_DecodeText(shown.text, Charset(), kAnnotTextAll);
  fields.comment = Annotation_DecodeText(shown.note, Charset(), kAnnotTextAll);
  fields.colour = shown.colour;
  fields.joinLineBreaks = false;
  if (!RunAnnotationDialog(this, &fields)) return;
  AnnotationAsRead edited = shown;
  edited.text = Annotation_EncodeText(fields.text, Charset());
  edited.note = Annotation_EncodeText(fields.comment, Charset());
  edited.colour = static_cast<std::uint8_t>(fields.colour);
  if (Annotation_StoreEdit(store_, shown, edited, teller_)) changed_ = true;
  Fill(row);
}

// ---------------------------------------------------------------------------

AnnotationSettingsDialog::AnnotationSettingsDialog(const std::u16string& documentPath,
                                                   const std::u16string& currentPath,
                                                   QWidget* parent)
    : QDialog(parent), documentPath_(documentPath), path_(currentPath) {
  // The path field is read-only; only Select File and Disassociate change path_.
  setWindowTitle(QStringLiteral("Annotation Settings"));
  pathEdit_ = new QLineEdit(ToQt(path_), this);
  pathEdit_->setReadOnly(true);
  pathEdit_->setMinimumWidth(320);
  auto* label = new QLabel(QStringLiteral("&Annotations File:"), this);
  label->setBuddy(pathEdit_);
  select_ = new QPushButton(QStringLiteral("&Select File..."), this);
  disassociate_ = new QPushButton(QStringLiteral("&Disassociate File"), this);
  select_->setAutoDefault(false);
  disassociate_->setAutoDefault(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(select_, &QPushButton::clicked, this, &AnnotationSettingsDialog::OnSelectFile);
  connect(disassociate_, &QPushButton::clicked, this, &AnnotationSettingsDialog::OnDisassociate);

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(select_);
  fileRow->addWidget(disassociate_);
  fileRow->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(pathEdit_);
  layout->addLayout(fileRow);
  layout->addWidget(buttons);
}

// The non-native dialog in AcceptOpen mode with AnyFile also takes a name that does not exist yet.
// The kpa suffix is added when the name has none. The starting folder and name come from
// Annotation_SuggestedFileName.
void AnnotationSettingsDialog::OnSelectFile() {
  QFileDialog dialog(this, QString::fromUtf8(AnnotationText::kFileDialogTitle));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);  // a new name is allowed
  dialog.setDefaultSuffix(QStringLiteral("kpa"));
  dialog.setNameFilters(
      {QString::fromUtf8(AnnotationText::kFileFilter), QStringLiteral("All Files (*)")});
  dialog.selectNameFilter(QString::fromUtf8(AnnotationText::kFileFilter));
  const QString initial = ToQt(Annotation_SuggestedFileName(path_, documentPath_));
  if (!initial.isEmpty()) {
    const QFileInfo info(initial);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  (void)ChooseFile(FromQt(dialog.selectedFiles().constFirst()));
}

// Refuses an empty path and the document itself. A read-only open classifies the file, and a file
// that is not an annotations file needs the user's consent to be replaced. Choosing the current
// path again returns true without setting changed_ or replace_.
bool AnnotationSettingsDialog::ChooseFile(const std::u16string& chosen) {
  if (chosen.empty()) return false;
  if (Annotation_IsDocumentFile(chosen, documentPath_)) {
    Message_Show(this, QString::fromUtf8(Resource_String(StringId::AnnotationsFileIsDocument)),
                 QMessageBox::Warning);
    return false;
  }
  AnnotStore* store = nullptr;
  const StatusCode status = AnnotStore_Open(
      chosen.c_str(), static_cast<std::uint32_t>(chosen.size()), kAnnotOpenRead, &store);
  if (!IsFailure(status)) (void)AnnotStore_Close(store);  // a read-only look: nothing to save
  const AnnotationFileCheck check = Annotation_CheckOpenResult(status);
  if (check == AnnotationFileCheck::kOtherFile &&
      !Message_AskYesNo(this, QString::fromUtf8(AnnotationText::kNotAnnotationsFile),
                        QMessageBox::Warning)) {
    return false;
  }
  if (!Annotation_SamePath(chosen, path_)) {
    path_ = chosen;
    pathEdit_->setText(ToQt(path_));
    changed_ = true;
    replace_ = check == AnnotationFileCheck::kOtherFile;
  }
  return true;
}

// The replacement happens only here, on OK, so choosing a file and then cancelling leaves it
// untouched. replace_ is cleared after success.
void AnnotationSettingsDialog::accept() {
  if (changed_ && replace_) {
    // The other file is replaced in one step; when that fails it stays as
    // it was, and the dialog stays open for another choice.
    if (IsFailure(Annotation_ReplaceFile(path_))) {
      Message_Show(this, QString::fromUtf8(Resource_String(StringId::AnnotationsFileNotReplaced)),
                   QMessageBox::Warning);
      return;
    }
    replace_ = false;
  }
  QDialog::accept();
}

// An empty path_ means detaching. replace_ is cleared so a previously chosen other file is not
// replaced.
void AnnotationSettingsDialog::OnDisassociate() {
  path_.clear();
  pathEdit_->clear();
  changed_ = true;
  replace_ = false;
}

// ---------------------------------------------------------------------------

AnnotationsOutcome ExecAnnotationsDialog(QWidget* parent, KelpoDoc* doc, AnnotStore* store,
                                         const std::u16string& file) {
  // changed is reported whatever button closed the dialog; the Go To row and entry are filled in
  // only for kGoToResult.
  AnnotationsDialog dialog(doc, store, file, parent);
  AnnotationsOutcome outcome;
  const int result = dialog.exec();
  outcome.changed = dialog.changed();
  if (result == AnnotationsDialog::kGoToResult) {
    outcome.goToRow = dialog.chosenRow();
    outcome.goTo = dialog.chosen();
  }
  return outcome;
}

bool ExecAnnotationSettingsDialog(QWidget* parent, const std::u16string& documentPath,
                                  std::u16string* path) {
  AnnotationSettingsDialog dialog(documentPath, *path, parent);
  if (dialog.exec() != QDialog::Accepted || !dialog.changed()) return false;
  *path = dialog.path();
  return true;
}

void RunAnnotationsDialog(QWidget* parent, KelpoDoc* doc, EngineObject* tv,
                          const std::function<void()>& redraw) {
  if (tv == nullptr) return;
  AnnotStore* store = nullptr;
  // A failed StoreOf leaves store null, and the dialog then shows no rows.
  if (IsFailure(Tv(tv).annotCommand(tv, TextViewAnnot::StoreOf, 0, &store))) store = nullptr;
  // The buffer is zero-filled, and a failed GetPath empties it, so the path passed on is always a
  // terminated string.
  std::array<char16_t, kPathUnits> file{};
  if (IsFailure(Tv(tv).annotCommand(tv, TextViewAnnot::GetPath, kPathUnits, file.data())))
    file[0] = 0;
  const AnnotationsOutcome outcome = ExecAnnotationsDialog(parent, doc, store, file.data());
  // Go To finds the annotation of the row by its range, wherever it is now.
  AnnotEntry key{};
  key.start = outcome.goTo.start;
  key.length = outcome.goTo.length;
  key.text2Size = kAnnotTextAll;  // any note
  std::uint16_t index = 0;
  // The row's entry is found again by range in case the store changed. When found, the view goes
  // to it and redraws. Otherwise it redraws only if the dialog changed something, so a Go To whose
  // entry has vanished still redraws after changes.
  if (outcome.goToRow >= 0 && store != nullptr &&
      !IsFailure(AnnotStore_FindEntry(store, &key, &index))) {
    (void)Tv(tv).annotCommand(tv, TextViewAnnot::GoTo, index,
                              nullptr);  // a note that cannot be reached leaves the page
    redraw();
  } else if (outcome.changed) {
    redraw();
  }
}

void RunAnnotationSettingsDialog(QWidget* parent, KelpoDoc* doc, EngineObject* tv,
                                 const std::function<void()>& redraw) {
  // The document is needed for its path, which ChooseFile compares against. A failed GetPath
  // leaves without showing the dialog.
  if (tv == nullptr || doc == nullptr) return;
  std::array<char16_t, kPathUnits> current{};
  if (IsFailure(Tv(tv).annotCommand(tv, TextViewAnnot::GetPath, kPathUnits, current.data())))
    return;
  std::u16string path(current.data());
  if (!ExecAnnotationSettingsDialog(parent, doc->path(), &path)) return;
  // An empty path detaches the file (length 0, no buffer). Otherwise the new path goes in with its
  // length in UTF-16 units. A redraw follows either way.
  if (path.empty()) {
    (void)Tv(tv).annotCommand(tv, TextViewAnnot::SetPath, 0,
                              nullptr);  // detaching cannot fail usefully
  } else {
    (void)Tv(tv).annotCommand(tv, TextViewAnnot::SetPath, static_cast<std::uint32_t>(path.size()),
                              const_cast<char16_t*>(path.c_str()));
    // Opens the store so the handler marks its annotations; a file not made
    // yet is created by the first annotation.
    (void)Tv(tv).annotCommand(tv, TextViewAnnot::StoreOf, 0, nullptr);
  }
  redraw();
}
