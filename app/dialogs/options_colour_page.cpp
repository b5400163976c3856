/*
 * Builds the colour theme page of the options. Row 0 of the list means no theme, and each other
 * row is a theme from a set read from the settings store, drawn in its own text and background
 * colours. Edit, New and Delete change only the in-memory set through the store's operations and
 * then refill the list. Accept decides which theme key the document should use, writes a changed
 * set with Settings_WriteColourThemes, reports per-theme outcomes, and leaves chosenKey_ and
 * changed_ for the caller. The page owns the set and hands it to saveColourThemes with flag 0,
 * either in Accept or in the destructor.
 */
#include "app/dialogs/options_colour_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <map>

#include "app/core/options_values.h"
#include "app/core/strings.h"
#include "app/dialogs/theme_editor.h"
#include "app/ui/message_box.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/swap.h"

namespace {

// Item data roles above Qt::UserRole, so they do not clash with Qt's own roles: the text colour,
// the background colour and the theme's key in the set.
constexpr int kTextRole = Qt::UserRole + 1;
constexpr int kBackgroundRole = Qt::UserRole + 2;
constexpr int kKeyRole = Qt::UserRole + 3;
constexpr int kSelectedBar = 8;  // pixels of the selected item's side bars

const SettingsOps& Store(EngineObject* s) {
  return OpsOf<SettingsOps>(s);
}

QString Text(std::uint32_t id) {
  return QString::fromUtf8(Resource_String(id));
}

// Theme colours carry only red, green and blue, so the QColor is fully opaque.
QColor ToColor(const ThemeColour& c) {
  return QColor(c.red, c.green, c.blue);
}

// The slot numbers the colour: 1 is text and 2 is background, as Fill reads them into colours[slot
// - 1].
ThemeColour ToTheme(std::uint8_t slot, const QColor& c) {
  return {slot, static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
          static_cast<std::uint8_t>(c.blue())};
}

// Item 0 in the list's own colours; a theme in its text colour on its
// background, with a frame and side bars in the text colour when selected.
class ThemeItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // Row 0 is the no-theme entry and keeps the list's ordinary style.
    if (index.row() == 0) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const QColor text = index.data(kTextRole).value<QColor>();
    const QColor background = index.data(kBackgroundRole).value<QColor>();
    const QRect r = option.rect;
    painter->save();
    painter->fillRect(r, background);
    // The text has a 2-pixel inset. When the row is selected, the left edge moves a further
    // kSelectedBar, so a row starting at x 0 draws its text from x 10.
    QRect textRect = r.adjusted(2, 2, -2, -2);
    if (option.state & QStyle::State_Selected) {
      painter->setPen(text);
      painter->setBrush(Qt::NoBrush);
      // The rectangle is shrunk by one because drawRect with a 1-pixel pen covers one pixel past
      // the right and bottom edges.
      painter->drawRect(r.adjusted(0, 0, -1, -1));
      painter->fillRect(QRect(r.left(), r.top(), kSelectedBar, r.height()), text);
      // r.right() is the last pixel column, so starting at right minus 8 plus 1 ends the bar on
      // it: right 99 fills columns 92 to 99.
      painter->fillRect(QRect(r.right() - kSelectedBar + 1, r.top(), kSelectedBar, r.height()),
                        text);
      textRect.setLeft(textRect.left() + kSelectedBar);
    }
    painter->setPen(text);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Four extra pixels of height match the 2-pixel inset above and below the text.
    s.setHeight(s.height() + 4);
    return s;
  }
};

}  // namespace

ColourPage::ColourPage(QWidget* parent, EngineObject* store, std::uint16_t documentKey)
    : QWidget(parent), store_(store), documentKey_(documentKey) {
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("&Color theme:"), this);
  list_ = new QListWidget(this);
  list_->setItemDelegate(new ThemeItemDelegate(list_));
  label->setBuddy(list_);
  layout->addWidget(label);
  layout->addWidget(list_, 1);
  auto* row = new QHBoxLayout;
  edit_ = new QPushButton(QStringLiteral("&Edit"), this);
  delete_ = new QPushButton(QStringLiteral("&Delete"), this);
  new_ = new QPushButton(QStringLiteral("&New"), this);
  for (QPushButton* b : {edit_, delete_, new_}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addStretch(1);
  layout->addLayout(row);
  connect(edit_, &QPushButton::clicked, this, [this] { Edit(); });
  connect(delete_, &QPushButton::clicked, this, [this] { Delete(); });
  connect(new_, &QPushButton::clicked, this, [this] { New(); });

  // A theme file that cannot be read leaves only "none" (and is never
  // written over).
  if (store_ != nullptr && IsFailure(Store(store_).getColourThemes(store_, &set_))) set_ = nullptr;
  int select = 0;
  // A key with the top bit set is taken as a row number in its low 15 bits, so 0x8003 selects row
  // 3, and Fill clamps it. Otherwise a non-zero key is looked up, and its index is shifted by one
  // for the no-theme row; a key that is not found leaves row 0.
  if (documentKey_ & 0x8000) {
    select = documentKey_ & 0x7FFF;
  } else if (documentKey_ != 0 && set_ != nullptr) {
    std::int32_t index = 0;
    if (Store(store_).findColourThemeByKey(store_, set_, documentKey_, &index) == kOk)
      select = index + 1;
  }
  Fill(select);
}

// Accept sets set_ to null after taking the set, so a set is released here only when Accept has
// not taken it.
ColourPage::~ColourPage() {
  if (set_ != nullptr) (void)Store(store_).saveColourThemes(store_, set_, 0);  // frees only
}

// Reads the name straight from the set's byte image. A header or name that would run past the
// image gives an empty string, and longer names are cut to kThemeNameMax. For example, a length
// byte of 5 at offset 10 needs the image to reach byte 24.
QString ColourPage::NameOf(std::uint32_t index) const {
  // A theme: u16 key, u8 colour count, u8 name length, the name in UTF-16LE.
  const std::uint8_t* image = set_->image.Data();
  const std::uint32_t at = set_->offsets[index];
  if (at + 4 > set_->image.Size()) return QString();
  const std::uint32_t n = std::min<std::uint32_t>(image[at + 3], kThemeNameMax);
  if (at + 4 + 2 * n > set_->image.Size()) return QString();
  QString name;
  for (std::uint32_t i = 0; i < n; ++i)
    name.append(QChar(LoadLE16(image + at + 4 + 2 * i)));
  return name;
}

void ColourPage::Fill(int selectRow) {
  list_->clear();
  list_->addItem(Text(StringId::NoTheme));
  // A null set shows only the no-theme row.
  const std::uint32_t count = set_ != nullptr ? set_->count : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Defaults are black text on white. Any colours that getColourTheme returns overwrite them by
    // slot number minus one.
    ThemeColour colours[2] = {{1, 0, 0, 0}, {2, 255, 255, 255}};
    ThemeColour items[8]{};
    // n goes in as the capacity of items, 8. The loop then copies as many entries as the count
    // left in n.
    std::uint32_t n = 8;
    if (Store(store_).getColourTheme(store_, set_, static_cast<std::int32_t>(i), items, &n) == kOk)
      for (std::uint32_t k = 0; k < n; ++k)
        colours[items[k].slot - 1] = items[k];
    auto* item = new QListWidgetItem(NameOf(i), list_);
    item->setData(kTextRole, ToColor(colours[0]));
    item->setData(kBackgroundRole, ToColor(colours[1]));
    item->setData(kKeyRole, Settings_ThemeKey(*set_, i));
  }
  // The clamp keeps a stale or too large row inside the list. Row 0 always exists, so the upper
  // bound is never below 0.
  list_->setCurrentRow(std::clamp(selectRow, 0, list_->count() - 1));
}

void ColourPage::Message(const QString& text, bool error) {
  Message_Show(window(), text, error ? QMessageBox::Critical : QMessageBox::Information);
}

void ColourPage::Edit() {
  const int row = list_->currentRow();
  // Row 0 and an unread set both count as not editable.
  if (row < 1 || set_ == nullptr) {
    Message(Text(StringId::ThemeNotEditable), false);
    return;
  }
  const auto index = static_cast<std::int32_t>(row - 1);
  const std::uint16_t key = Settings_ThemeKey(*set_, static_cast<std::uint32_t>(index));
  const QListWidgetItem* item = list_->item(row);
  const ThemeEditValues old{item->text(), item->data(kTextRole).value<QColor>(),
                            item->data(kBackgroundRole).value<QColor>()};
  ThemeEditValues values = old;
  // The editor reopens until it is cancelled or returns an empty name. A name held by another
  // theme shows a message and another round.
  while (RunThemeEditor(window(), &values) && !values.name.isEmpty()) {
    const std::u16string name = values.name.toStdU16String();
    std::int32_t other = 0;
    if (Store(store_).findColourThemeByName(store_, set_, name.c_str(), &other) == kOk &&
        other != index) {
      Message(Text(StringId::ThemeNameTaken).replace(QStringLiteral("%s"), values.name), true);
      continue;
    }
    // The theme goes and comes back under its own key with the new name and
    // colours, on a copy of the set: when the store refuses the new one (a
    // full theme file) the themes stay as they were.
    const ThemeColour colours[2] = {ToTheme(1, values.text), ToTheme(2, values.background)};
    ColourThemeSet* copy = nullptr;
    // If the copy cannot be made, the edit ends without a message and set_ stays unchanged.
    if (IsFailure(Settings_ThemesCopy(*set_, &copy))) return;
    std::int32_t at = 0;
    if (IsFailure(Store(store_).deleteColourTheme(store_, copy, index)) ||
        IsFailure(Store(store_).setColourTheme(store_, copy, key, name.c_str(), 2, colours, &at))) {
      Settings_ThemesFree(copy);
      Message(QStringLiteral("The color theme could not be changed."), true);
      return;
    }
    // On success the copy replaces the set; at is the theme's new index, and the list row is at
    // plus one.
    Settings_ThemesFree(set_);
    set_ = copy;
    Fill(at + 1);
    // Changing the document's own theme counts as a change even though its key stays the same.
    if (key == documentKey_) changed_ = true;
    return;
  }
}

void ColourPage::New() {
  if (set_ == nullptr) return;  // no theme file to add to
  const QString pattern = Text(StringId::NewThemeName);
  // Options_NewThemeNumber is given a test saying whether a number's name, made by putting the
  // number in place of %lu, is already taken. The number it returns names the draft theme, shown
  // black on white.
  const unsigned long number = Options_NewThemeNumber([&](unsigned long n) {
    const std::u16string name =
        QString(pattern).replace(QStringLiteral("%lu"), QString::number(n)).toStdU16String();
    std::int32_t index = 0;
    return Store(store_).findColourThemeByName(store_, set_, name.c_str(), &index) == kOk;
  });
  ThemeEditValues values{QString(pattern).replace(QStringLiteral("%lu"), QString::number(number)),
                         Qt::black, Qt::white};
  while (RunThemeEditor(window(), &values) && !values.name.isEmpty()) {
    const std::u16string name = values.name.toStdU16String();
    const ThemeColour colours[2] = {ToTheme(1, values.text), ToTheme(2, values.background)};
    std::int32_t at = 0;
    // Unlike Edit, which passes the theme's own key, this call passes key 0.
    const StatusCode s =
        Store(store_).setColourTheme(store_, set_, 0, name.c_str(), 2, colours, &at);
    if (s == kOk) {
      Fill(at + 1);
      return;
    }
    // The store refuses a taken name and a full theme file alike: only the
    // first is worth another try.
    std::int32_t other = 0;
    if (s == kSettingsThemeLimit &&
        Store(store_).findColourThemeByName(store_, set_, name.c_str(), &other) == kOk) {
      Message(Text(StringId::ThemeNameTaken).replace(QStringLiteral("%s"), values.name), true);
      continue;
    }
    Message(QStringLiteral("The color theme could not be added."), true);
    return;
  }
}

// A confirmed delete removes the theme from the in-memory set only; nothing reaches the file
// before Accept.
void ColourPage::Delete() {
  const int row = list_->currentRow();
  if (row < 1 || set_ == nullptr) {
    Message(Text(StringId::ThemeNotEditable), false);
    return;
  }
  const QString name = list_->item(row)->text();
  if (!Message_AskYesNo(window(),
                        Text(StringId::AskDeleteTheme).replace(QStringLiteral("%s"), name)))
    return;
  const auto index = static_cast<std::uint32_t>(row - 1);
  const std::uint16_t key = Settings_ThemeKey(*set_, index);
  if (IsFailure(Store(store_).deleteColourTheme(store_, set_, static_cast<std::int32_t>(index))))
    return;
  // Deleting the document's current theme marks the page as changed.
  if (key == documentKey_) changed_ = true;
  // The list still has its old count here. With rows 0 to 3, deleting row 3 selects row 2, while
  // deleting row 1 reselects row 1, which now holds the next theme.
  Fill(row < list_->count() - 1 ? row : row - 1);
}

// Takes the set from the page, so it must run before destruction for any edit to reach the file.
void ColourPage::Accept() {
  const int row = list_->currentRow();
  // Row 0, or a set that could not be read, chooses key 0, meaning no theme.
  const std::uint16_t chosen = row >= 1 && set_ != nullptr
                                   ? Settings_ThemeKey(*set_, static_cast<std::uint32_t>(row - 1))
                                   : 0;
  chosenKey_ = chosen;
  if (chosenKey_ != documentKey_) changed_ = true;
  if (set_ == nullptr) return;
  // The themes' names as shown, by their keys in the set, for what is told.
  std::map<std::uint16_t, QString> names;
  for (int i = 1; i < list_->count(); ++i)
    names[static_cast<std::uint16_t>(list_->item(i)->data(kKeyRole).toUInt())] =
        list_->item(i)->text();
  ColourThemeSet* set = set_;
  set_ = nullptr;
  // An unchanged set needs no write, only a check that the newly chosen theme is still in the
  // store. If getThemeColoursByKey fails for it, a message names it and the document keeps its
  // current theme with no change.
  if (!Settings_ThemesChanged(*set)) {
    (void)Store(store_).saveColourThemes(store_, set, 0);  // frees only
    // A theme chosen from the list as it was read: still there?
    ThemeColour pair[2];
    if (chosen != 0 && chosen != documentKey_ &&
        Store(store_).getThemeColoursByKey(store_, chosen, pair) != kOk) {
      Message(Text(StringId::ThemeChosenGone).replace(QStringLiteral("%s"), names[chosen]), true);
      chosenKey_ = documentKey_;
      changed_ = false;
    }
    return;
  }
  // What the page did goes to the file as it is now, theme by theme.
  ThemeOutcome* outcomes = nullptr;
  std::uint32_t count = 0;
  // The set is released whether or not the write succeeded; only the outcomes array is used
  // afterwards.
  const StatusCode written = Settings_WriteColourThemes(store_, set, &outcomes, &count);
  (void)Store(store_).saveColourThemes(store_, set, 0);  // frees only
  // A failed write keeps the document's theme and reports no change.
  if (IsFailure(written)) {
    Message(QStringLiteral("The color themes could not be saved."), true);
    chosenKey_ = documentKey_;
    changed_ = false;
    return;
  }
  std::uint16_t chosenInFile = 0;
  bool documentThemeChanged = false;
  // Each outcome pairs a key in the set (setKey) with a key in the file (fileKey) and a fate. The
  // names map turns setKey into the name shown in messages.
  for (std::uint32_t i = 0; i < count; ++i) {
    const ThemeOutcome& o = outcomes[i];
    const QString name = names[o.setKey];
    std::uint32_t told = 0;
    switch (o.fate) {
      case ThemeFate::Gone:
        told = StringId::ThemeGoneNotChanged;
        break;
      case ThemeFate::NameTaken:
        told = StringId::ThemeNameTakenMeanwhile;
        break;
      case ThemeFate::NoRoom:
        told = StringId::ThemeNotStored;
        break;
      case ThemeFate::Kept:
        // A chosen theme that was kept but has file key 0 is reported as gone, unless it is
        // already the document's theme.
        if (o.setKey == chosen && o.fileKey == 0 && chosen != documentKey_)
          told = StringId::ThemeChosenGone;
        break;
      case ThemeFate::Changed:
        // A changed theme whose file key is the document's makes the result a change even when the
        // key itself is kept.
        documentThemeChanged = documentThemeChanged || o.fileKey == documentKey_;
        break;
      default:
        break;
    }
    if (told != 0) Message(Text(told).replace(QStringLiteral("%s"), name), true);
    // Records the file key the chosen theme ended up with, unless it was deleted.
    if (o.setKey == chosen && o.fate != ThemeFate::Deleted) chosenInFile = o.fileKey;
  }
  Engine_Free(outcomes);
  // A choice the file no longer holds leaves the document's theme as it was.
  chosenKey_ = chosen == 0 ? 0 : chosenInFile != 0 ? chosenInFile : documentKey_;
  // The caller sees a change when the key differs or when the document's theme itself was
  // rewritten.
  changed_ = chosenKey_ != documentKey_ || documentThemeChanged;
}
