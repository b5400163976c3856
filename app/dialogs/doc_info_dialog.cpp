/*
 * Builds the Qt dialogs that show document and system information, and runs them modally.
 * RunDocInfoDialog takes the reader, encoding, container and probe result from the document's open
 * state and passes them to DocInfo_MessagePages and DocInfo_General. It hands their results to
 * DocInfoSheet, which adds one plain-text tab per message page and then the General tab last.
 * SystemInfoDialog asks SysInfo_Memory and SysInfo_CharsetTexts for its data once, while it is
 * being built. The getters read back the widgets' text, so they report exactly what is displayed,
 * fallbacks included.
 */
#include "app/dialogs/doc_info_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/core/doc_open.h"
#include "app/core/strings.h"
#include "app/dialogs/info_date_text.h"

namespace {

QString Text(std::uint32_t id) {
  return QString::fromUtf8(Resource_String(id));
}
QString Wide(const std::u16string& text) {
  return QString::fromStdU16String(text);
}
// An empty text shows the resource's Unknown string instead of an empty field.
QString OrUnknown(const std::u16string& text) {
  return text.empty() ? Text(StringId::Unknown) : Wide(text);
}

// A read-only line edit rather than a label, so a long title or path can be scrolled and copied.
// Cursor position 0 keeps the start of a text wider than the field in view.
QLineEdit* ReadOnlyEdit(const QString& text, QWidget* parent) {
  auto* edit = new QLineEdit(text, parent);
  edit->setReadOnly(true);
  edit->setCursorPosition(0);
  return edit;
}

// Plain-text format shows the text character for character and never renders it as rich text.
// Mouse selection lets the user copy a value.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

DocInfoMessagePage::DocInfoMessagePage(const QString& text, QWidget* parent) : QWidget(parent) {
  text_ = PlainLabel(text, this);
  text_->setObjectName(QStringLiteral("text"));
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  // Stretch factor 1 gives the wrapped, top-aligned label all the spare height of the tab.
  layout->addWidget(text_, 1);
}

DocInfoGeneralPage::DocInfoGeneralPage(const DocInfoGeneral& info, QWidget* parent)
    : QWidget(parent) {
  title_ = ReadOnlyEdit(Wide(info.title), this);
  path_ = ReadOnlyEdit(Wide(info.path), this);
  // With a date, InfoDateText formats it using the UTC flag and a two-space string. Without one,
  // the label shows Unknown.
  date_ = PlainLabel(info.date ? InfoDateText(*info.date, info.dateIsUtc, QStringLiteral("  "))
                               : Text(StringId::Unknown),
                     this);
  type_ = PlainLabel(OrUnknown(info.type), this);
  // A missing size leaves this label empty, while date, type and encoding fall back to Unknown.
  size_ = PlainLabel(info.size ? Wide(DocInfo_SizeText(*info.size)) : QString(), this);
  encoding_ = PlainLabel(OrUnknown(info.encoding), this);
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Title:"), title_);
  form->addRow(QStringLiteral("Path:"), path_);
  form->addRow(QStringLiteral("Date:"), date_);
  form->addRow(QStringLiteral("Type:"), type_);
  form->addRow(QStringLiteral("Size:"), size_);
  form->addRow(QStringLiteral("Text encoding:"), encoding_);
}

// Each getter returns the widget's current text, so callers see the formatted values, Unknown
// included.
QString DocInfoGeneralPage::title() const {
  return title_->text();
}
QString DocInfoGeneralPage::path() const {
  return path_->text();
}
QString DocInfoGeneralPage::date() const {
  return date_->text();
}
QString DocInfoGeneralPage::type() const {
  return type_->text();
}
QString DocInfoGeneralPage::size() const {
  return size_->text();
}
QString DocInfoGeneralPage::encoding() const {
  return encoding_->text();
}

// Tabs follow the order of pages, each captioned from its string id, and General is appended after
// all of them.
DocInfoSheet::DocInfoSheet(const std::vector<DocInfoPage>& pages, const DocInfoGeneral& general,
                           QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(Text(StringId::DocInfoCaption));
  tabs_ = new QTabWidget(this);
  for (const DocInfoPage& page : pages)
    tabs_->addTab(new DocInfoMessagePage(Wide(page.text), tabs_), Text(page.captionId));
  general_ = new DocInfoGeneralPage(general, tabs_);
  tabs_->addTab(general_, QStringLiteral("General"));
  // OK and Cancel both just close the sheet; nothing is read back from it.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addWidget(buttons);
  resize(420, 320);
}

// Memory figures and the charset list are sampled once here and are not refreshed while the dialog
// is open.
SystemInfoDialog::SystemInfoDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("System Information"));
  SysInfoMemory memory;
  // When SysInfo_Memory answers false, both memory labels stay empty rather than showing a number.
  const bool known = SysInfo_Memory(&memory);
  free_ = PlainLabel(known ? Wide(SysInfo_MemoryText(memory.freeBytes)) : QString(), this);
  total_ = PlainLabel(known ? Wide(SysInfo_MemoryText(memory.totalBytes)) : QString(), this);
  free_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  total_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* memoryBox = new QGroupBox(QStringLiteral("Memory:"), this);
  auto* grid = new QGridLayout(memoryBox);
  grid->addWidget(new QLabel(QStringLiteral("Free"), memoryBox), 0, 0);
  grid->addWidget(free_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Total"), memoryBox), 1, 0);
  grid->addWidget(total_, 1, 1);
  // One list row for each text from SysInfo_CharsetTexts, in the order returned.
  codePages_ = new QListWidget(this);
  for (const std::u16string& text : SysInfo_CharsetTexts())
    codePages_->addItem(Wide(text));
  auto* pagesLabel = new QLabel(QStringLiteral("Code Pages:"), this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memoryBox);
  layout->addWidget(pagesLabel);
  layout->addWidget(codePages_, 1);
  layout->addWidget(buttons);
  resize(280, 340);
}

QString SystemInfoDialog::freeMemory() const {
  return free_->text();
}
QString SystemInfoDialog::totalMemory() const {
  return total_->text();
}

// A null document shows nothing. The title passed on is the file-name part of the path: a path
// ending in books/a.txt gives a.txt, while the full path goes separately into the Path field.
void RunDocInfoDialog(QWidget* parent, KelpoDoc* doc) {
  if (doc == nullptr) return;
  DocOpenState& state = doc->state();
  const std::u16string title =
      QFileInfo(QString::fromStdU16String(doc->path())).fileName().toStdU16String();
  DocInfoSheet sheet(
      DocInfo_MessagePages(state.reader, state.encoding),
      DocInfo_General(state.reader, state.container, state.probeResult, doc->path(), title),
      parent);
  // exec blocks until the sheet closes, and its result is ignored.
  sheet.exec();
}

void RunSysInfoDialog(QWidget* parent) {
  SystemInfoDialog dialog(parent);
  dialog.exec();
}
