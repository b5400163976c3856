/*
 * Builds the Add, Rename and Edit Bookmarks dialogs and the commands that run them, all talking to
 * the text view's position-list command through ListCommand, with the list number OR'ed into each
 * operation code. EditBookmarksDialog keeps names_ (stored bytes) and the rows of list_ in step:
 * FillList rereads the stored list and rebuilds both, and every change goes through StoreChange or
 * StoreEntryChange, which hand a closure to the document's store and refill afterwards. A bookmark
 * is always found again by its exact stored name through FindEntry, never by its row.
 * RunAddBookmarkDialog presets the name from the page excerpt and the last kind used, then stores
 * in a loop that asks again when a bookmark of that name turns up during the store.
 */
#include "app/dialogs/bookmark_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/core/bookmark_rules.h"
#include "app/core/doc_open.h"
#include "app/core/store_failure.h"
#include "app/core/strings.h"
#include "app/ui/message_box.h"
#include "engine/formats/doc_handler.h"
#include "engine/runtime/file_sys.h"
#include "engine/view/text_view.h"

namespace BookmarkText {
// Format replaces %s with the name as typed; the text is asked with Yes/No before an existing
// bookmark of that name is moved to the reading position.
const char* const kReplaceExisting =
    "A bookmark named \"%s\" already exists. Do you want to replace it?";
// Filled by Resource_String during static initialisation, unlike the literal texts around it.
const char* const kReadOnlyDocument = Resource_String(StringId::ReadOnlyDocument);
const char* const kNoLocalSettings = Resource_String(StringId::NoLocalSettings);
const char* const kNameExists = "A bookmark named \"%s\" already exists.";
const char* const kConfirmAlphabetize =
    "You have chosen to alphabetize the bookmarks. The current bookmark sort order will be "
    "lost. Are you sure you want to do this?";
const char* const kConfirmDeleteAll = "Are you sure you want to delete all bookmarks?";
// Shown by StoreEntryChange when a row's stored name is no longer in the list as it is now.
const char* const kChangedElsewhere = Resource_String(StringId::BookmarkChangedElsewhere);
}  // namespace BookmarkText

namespace {

// Bytes asked of the page excerpt that presets the Add Bookmark name; the buffer holds one more
// for the terminating zero.
constexpr std::uint32_t kExcerptBytes = 30;

// Indexed by kind, so this order is the combo box's row order and a row index is a kind number;
// TellRefused names a kind from the same table.
const char* const kKindNames[BookmarkKind::kCount] = {"Document", "Local", "Global"};

// Every %s is replaced, and a text without %s comes back unchanged.
QString Format(const char* text, const QString& name) {
  return QString::fromUtf8(text).replace(QStringLiteral("%s"), name);
}

QComboBox* MakeKindBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  for (const char* name : kKindNames)
    box->addItem(QString::fromUtf8(name));
  return box;
}

// Converts UTF-16 code unit for code unit; size() counts char16_t units, so a surrogate pair takes
// two.
QString ToQt(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string FromQt(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

// A null view answers kFailed without calling anything, so every caller treats it like a list that
// cannot be read.
StatusCode ListCommand(EngineObject* textView, std::uint16_t code, std::uint32_t argument,
                       void* io) {
  if (textView == nullptr) return kFailed;
  return OpsOf<TextViewOps>(textView).positionListCommand(textView, code, argument, io);
}

// The list number is OR'ed into the operation, so the two must use separate bits for the code to
// name both.
std::uint16_t Code(std::uint16_t operation, int list) {
  return static_cast<std::uint16_t>(operation | static_cast<std::uint16_t>(list));
}

// Document and Global bookmarks live in the document file and Local ones in the settings; this
// picks the store and decides whether a read-only file refuses the kind.
bool InDocumentFile(int kind) {
  return kind == BookmarkKind::kDocument || kind == BookmarkKind::kGlobal;
}

// Stores one change to the list of a kind at once, on the list as it is in
// its file now: the document file for Document and Global bookmarks, the
// document's settings for Local ones. Another window's bookmarks stay.
StatusCode StoreListChange(KelpoDoc* doc, EngineObject* textView, int kind,
                           const DocChange& change) {
  return InDocumentFile(kind) ? doc->StoreInDocument(change)
                              : doc->StoreInSettings(textView, change);
}

// The stored names of a list as it is now, in order; none when it cannot be
// read.
std::vector<std::string> ListNames(EngineObject* textView, int list) {
  std::vector<std::string> out;
  std::uint16_t count = 0;
  // A failing count or a count of zero returns early, so GetNames is never asked of an empty list.
  if (IsFailure(ListCommand(textView, Code(DocBookmark::Count, list), 0, &count)) || count == 0)
    return out;
  // GetNames fills a pointer to count C strings, which FreeNames below hands back once they are
  // copied into out.
  const char** names = nullptr;
  if (IsFailure(ListCommand(textView, Code(DocBookmark::GetNames, list), 0,
                            static_cast<void*>(&names))) ||
      names == nullptr)
    return out;
  // A null name becomes an empty string, so positions in out still match the list's indices.
  for (std::uint16_t i = 0; i < count; ++i)
    out.emplace_back(names[i] != nullptr ? names[i] : "");
  // Nothing to undo when the names cannot be given back.
  (void)ListCommand(textView, Code(DocBookmark::FreeNames, list), 0, static_cast<void*>(names));
  return out;
}

// The index of the entry named exactly `stored` in the list as it is now.
// The list's own find is not used: a Palm Doc's matches any name that
// begins with the one asked for, which would take "alpha1" for "alpha".
bool FindEntry(EngineObject* textView, int list, const std::string& stored, std::uint16_t* index) {
  // Compares against a fresh read of the list, so the index holds for the list as stored at this
  // moment; with duplicate names the first one wins.
  const std::vector<std::string> names = ListNames(textView, list);
  const auto at = std::find(names.begin(), names.end(), stored);
  if (at == names.end()) return false;
  *index = static_cast<std::uint16_t>(at - names.begin());
  return true;
}

// The lists the document keeps, bit n for list n: a plain text file keeps
// none in itself, a Palm Doc no Global one; Local ones are kept wherever the
// document has settings.
std::uint16_t KeptLists(EngineObject* textView) {
  std::uint16_t mask = 0;
  // A failing query counts as no lists kept, which greys out every kind.
  if (IsFailure(ListCommand(textView, DocBookmark::ListMask, 0, &mask))) return 0;
  return mask;
}

// Kinds the document does not keep stay in the box, greyed out, so that
// they cannot be picked and the others keep their places.
void OfferKeptKinds(QComboBox* box, std::uint16_t keptLists) {
  // Items can be disabled one by one only through a QStandardItemModel, which is QComboBox's
  // default model; any other model leaves the box untouched.
  auto* model = qobject_cast<QStandardItemModel*>(box->model());
  if (model == nullptr) return;
  for (int kind = 0; kind < BookmarkKind::kCount; ++kind) {
    QStandardItem* item = model->item(kind);
    if (item == nullptr) continue;
    const bool kept = Bookmark_KindKept(keptLists, kind);
    item->setEnabled(kept);
    // Only greyed kinds get a tooltip, so an enabled kind shows none.
    item->setToolTip(kept ? QString()
                          : QString::fromUtf8(Resource_String(StringId::BookmarkKindNotKeptTip)));
  }
}

// Tells why a bookmark of a kind was refused before anything was stored.
void TellRefused(QWidget* parent, StatusCode why, int kind) {
  // Nothing was stored, so the failure is built here and worded by Store_Message for the document
  // target, with the kind's name as what was refused.
  StoreFailure refused;
  refused.status = why;
  refused.what = kKindNames[kind];
  const StoreMessage m = Store_Message(StoreTarget::kDocument, refused);
  Message_Show(parent, QString::fromUtf8(Resource_Fill(m.id, m.arguments)), QMessageBox::Warning);
}

}  // namespace

// ---------------------------------------------------------------------------

AddBookmarkDialog::AddBookmarkDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Add Bookmark"));
  name_ = new QLineEdit(this);
  // The line edit counts UTF-16 units; Bookmark_EncodeName later cuts the name to the list's own
  // byte limit.
  name_->setMaxLength(static_cast<int>(kBookmarkNameUnits));
  kind_ = MakeKindBox(this);
  // No kind is selected at first, so kind() answers -1 until setKind or the user picks one.
  kind_->setCurrentIndex(-1);
  auto* nameLabel = new QLabel(QStringLiteral("&Name:"), this);
  nameLabel->setBuddy(name_);
  auto* kindLabel = new QLabel(QStringLiteral("&Type:"), this);
  kindLabel->setBuddy(kind_);
  auto* buttons = new QDialogButtonBox(this);
  // Add is the default button, so Enter in the name field accepts.
  buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* grid = new QGridLayout;
  grid->addWidget(nameLabel, 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(kindLabel, 1, 0);
  grid->addWidget(kind_, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
  name_->setMinimumWidth(220);
}

void AddBookmarkDialog::setName(const QString& name) {
  name_->setText(name);
  // Selected so that typing replaces the preset text.
  name_->selectAll();
}
QString AddBookmarkDialog::name() const {
  return name_->text();
}
void AddBookmarkDialog::setKeptLists(std::uint16_t keptLists) {
  OfferKeptKinds(kind_, keptLists);
}
void AddBookmarkDialog::setKind(int kind) {
  // A kind out of range clears the selection rather than picking some row.
  kind_->setCurrentIndex(kind >= 0 && kind < BookmarkKind::kCount ? kind : -1);
}
int AddBookmarkDialog::kind() const {
  return kind_->currentIndex();
}

// ---------------------------------------------------------------------------

RenameBookmarkDialog::RenameBookmarkDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Rename Bookmark"));
  name_ = new QLineEdit(this);
  name_->setMaxLength(static_cast<int>(kBookmarkNameUnits));
  name_->setMinimumWidth(220);
  auto* label = new QLabel(QStringLiteral("&Name:"), this);
  label->setBuddy(name_);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(name_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
}

void RenameBookmarkDialog::setName(const QString& name) {
  name_->setText(name);
  name_->selectAll();
}
QString RenameBookmarkDialog::name() const {
  return name_->text();
}

bool RunRenameBookmarkDialog(QWidget* parent, QString* name) {
  RenameBookmarkDialog dialog(parent);
  dialog.setName(*name);
  // On Cancel *name is left as it was.
  if (dialog.exec() != QDialog::Accepted) return false;
  *name = dialog.name();
  return true;
}

// ---------------------------------------------------------------------------

EditBookmarksDialog::EditBookmarksDialog(KelpoDoc* doc, EngineObject* textView, int kind,
                                         QWidget* parent)
    : QDialog(parent), doc_(doc), textView_(textView), kind_(kind) {
  setWindowTitle(QStringLiteral("Edit Bookmarks"));
  kindBox_ = MakeKindBox(this);
  list_ = new QListWidget(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  moveLabel_ = new QLabel(QStringLiteral("Move:"), this);
  up_ = new QPushButton(QStringLiteral("&Up"), this);
  down_ = new QPushButton(QStringLiteral("&Down"), this);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  rename_ = new QPushButton(QStringLiteral("&Rename"), this);
  alphabetize_ = new QPushButton(QStringLiteral("&Alphabetize"), this);
  delete_ = new QPushButton(QStringLiteral("Dele&te"), this);
  deleteAll_ = new QPushButton(QStringLiteral("Delete A&ll"), this);
  // Not auto-default, so Enter keeps going to OK rather than to whichever of these buttons last
  // had focus.
  for (QPushButton* b : {up_, down_, rename_, alphabetize_, delete_, deleteAll_})
    b->setAutoDefault(false);

  auto* kindLabel = new QLabel(QStringLiteral("&Type:"), this);
  kindLabel->setBuddy(kindBox_);
  auto* listLabel = new QLabel(QStringLiteral("&Bookmarks:"), this);
  listLabel->setBuddy(list_);

  auto* left = new QVBoxLayout;
  auto* kindRow = new QHBoxLayout;
  kindRow->addWidget(kindLabel);
  kindRow->addWidget(kindBox_, 1);
  left->addLayout(kindRow);
  left->addWidget(listLabel);
  left->addWidget(list_, 1);
  auto* moveRow = new QHBoxLayout;
  moveRow->addWidget(moveLabel_);
  moveRow->addWidget(up_);
  moveRow->addWidget(down_);
  moveRow->addStretch(1);
  left->addLayout(moveRow);
  auto* right = new QVBoxLayout;
  for (QPushButton* b : {ok, rename_, alphabetize_, delete_, deleteAll_})
    right->addWidget(b);
  right->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(right);
  resize(360, 300);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // activated fires only for a user's pick, so setCurrentIndex below does not run OnKindChosen and
  // fill the list a second time.
  connect(kindBox_, &QComboBox::activated, this, &EditBookmarksDialog::OnKindChosen);
  connect(up_, &QPushButton::clicked, this, [this] { OnMove(true); });
  connect(down_, &QPushButton::clicked, this, [this] { OnMove(false); });
  connect(rename_, &QPushButton::clicked, this, &EditBookmarksDialog::OnRename);
  connect(alphabetize_, &QPushButton::clicked, this, &EditBookmarksDialog::OnAlphabetize);
  connect(delete_, &QPushButton::clicked, this, &EditBookmarksDialog::OnDelete);
  connect(deleteAll_, &QPushButton::clicked, this, &EditBookmarksDialog::OnDeleteAll);

  // Kinds are greyed first, then the start kind is chosen among the kept ones and shown before the
  // first fill, which reads kind_.
  keptLists_ = KeptLists(textView_);
  OfferKeptKinds(kindBox_, keptLists_);
  kind_ = Bookmark_StartKind(kind_, keptLists_);
  kindBox_->setCurrentIndex(kind_);
  FillList();
}

StatusCode EditBookmarksDialog::Command(std::uint16_t operation, std::uint32_t argument,
                                        void* io) const {
  // Fails until FillList has mapped a kind to a list number.
  if (list_number_ < 0) return kFailed;
  return ListCommand(textView_, Code(operation, list_number_), argument, io);
}

void EditBookmarksDialog::FillList() {
  list_number_ = Bookmark_ListOfKind(kind_);
  if (list_number_ < 0) return;  // no kind: the list stays as it is
  list_->clear();
  names_.clear();
  // The list as stored now, with what other windows and programs stored.
  if (doc_ != nullptr) doc_->ReadStoredAgain(textView_);
  std::uint16_t longest = 0;
  // The longest name the list takes, or Bookmark_UsableNameLength's answer when the query fails;
  // OnRename cuts new names to it.
  const StatusCode lengthStatus = Command(DocBookmark::LongestName, 0, &longest);
  maxNameLength_ = Bookmark_UsableNameLength(lengthStatus, longest);
  // mib is 0 when there is no document, and is passed on as it is.
  const std::uint32_t mib = doc_ != nullptr ? doc_->state().encoding : 0;
  // names_ keeps the stored bytes and list_ their decoded text, row for row; lookups use the
  // bytes, so a name that decodes oddly is still found.
  names_ = ListNames(textView_, list_number_);
  for (const std::string& name : names_)
    list_->addItem(ToQt(Bookmark_DecodeName(name, mib)));
  UpdateButtons();
}

bool EditBookmarksDialog::ListWritable() const {
  // A kind the document does not keep is never writable; a kept Local list is writable even on a
  // read-only file, Document and Global need a document that is not read-only.
  if (!Bookmark_KindKept(keptLists_, kind_)) return false;
  if (kind_ == BookmarkKind::kLocal) return true;
  return doc_ != nullptr && !doc_->state().readOnly;
}

void EditBookmarksDialog::UpdateButtons() {
  const bool on = ListWritable();
  // The Move label greys together with its buttons.
  for (QWidget* w :
       std::array<QWidget*, 7>{moveLabel_, up_, down_, rename_, alphabetize_, delete_, deleteAll_})
    w->setEnabled(on);
}

StatusCode EditBookmarksDialog::StoreChange(const std::function<StatusCode()>& change) {
  const StatusCode stored = StoreListChange(doc_, textView_, kind_, change);
  FillList();  // the list as stored, with what other windows stored meanwhile
  return stored;
}

StatusCode EditBookmarksDialog::StoreEntryChange(int row, const EntryChange& change) {
  // A row outside names_ or list_ gives kNotFound without storing anything.
  if (row < 0 || row >= static_cast<int>(names_.size()) || row >= list_->count()) return kNotFound;
  // Copied before the store because FillList inside StoreChange rebuilds names_ and list_.
  const std::string name = names_[row];
  const QString shown = list_->item(row)->text();
  bool missing = false;
  const StatusCode stored = StoreChange([&]() -> StatusCode {
    std::uint16_t entry = 0;
    missing = !FindEntry(textView_, list_number_, name, &entry);
    // A vanished entry is not a store failure: the closure answers kOk without changing the list,
    // and the message comes after the store returns.
    return missing ? kOk : change(entry);
  });
  if (missing && !IsFailure(stored))
    Message_Show(this, Format(BookmarkText::kChangedElsewhere, shown), QMessageBox::Warning);
  return missing ? kNotFound : stored;
}

void EditBookmarksDialog::SelectName(const std::string& stored) {
  const auto at = std::find(names_.begin(), names_.end(), stored);
  // After a refill the selection follows the name to its new row; a name no longer listed leaves
  // the selection as FillList left it.
  if (at != names_.end()) list_->setCurrentRow(static_cast<int>(at - names_.begin()));
}

void EditBookmarksDialog::OnKindChosen(int index) {
  // Picking the kind already shown does not read the list again.
  if (index == kind_) return;
  kind_ = index;
  FillList();
}

void EditBookmarksDialog::OnMove(bool up) {
  const int row = list_->currentRow();
  // A negative move target means no row is selected or the row is already at that end of the rows
  // shown.
  if (Bookmark_MoveTarget(row, list_->count(), up) < 0 || !ListWritable()) return;
  // Kept so that the moved bookmark is selected again after the refill.
  const std::string name = names_[row];
  (void)StoreEntryChange(row, [&](std::uint16_t entry) {
    std::uint16_t count = 0;
    // The count and the move are worked out on the list as stored now, where the entry may not sit
    // at its row; for example entry 0 moved up answers from below zero and nothing is stored.
    if (IsFailure(Command(DocBookmark::Count, 0, &count))) return kFailed;
    const BookmarkMove move = Bookmark_MoveOperation(entry, count, up);
    if (move.from < 0) return kOk;  // already at that end now
    auto to = static_cast<std::uint16_t>(move.to);
    return Command(DocBookmark::Move, static_cast<std::uint32_t>(move.from), &to);
  });
  SelectName(name);
}

void EditBookmarksDialog::OnRename() {
  const int row = list_->currentRow();
  if (row < 0 || !ListWritable()) return;
  const QString old = list_->item(row)->text();
  QString name = old;
  // Cancel, an empty name or an unchanged one stores nothing.
  if (!RunRenameBookmarkDialog(this, &name) || name.isEmpty() || name == old) return;
  const std::uint32_t mib = doc_ != nullptr ? doc_->state().encoding : 0;
  // Encoded in the document's charset and cut to maxNameLength_; an empty result stops the rename
  // before any store.
  const std::string stored = Bookmark_EncodeName(FromQt(name), mib, maxNameLength_);
  if (stored.empty()) return;
  bool taken = false;
  const std::string before = names_[row];
  const StatusCode renamed = StoreEntryChange(row, [&](std::uint16_t entry) {
    std::uint16_t other = 0;
    taken = FindEntry(textView_, list_number_, stored, &other);  // now, in any window
    // A taken name answers kOk, so nothing is written and the message follows the store.
    if (taken) return kOk;
    DocBookmarkRename rename{stored.c_str()};
    return Command(DocBookmark::Rename, entry, &rename);
  });
  if (taken) Message_Show(this, Format(BookmarkText::kNameExists, name), QMessageBox::Warning);
  // Selects the new name after a successful rename, otherwise the old one if it is still listed.
  SelectName(renamed == kOk && !taken ? stored : before);
}

void EditBookmarksDialog::OnAlphabetize() {
  // Fewer than two bookmarks have no order to lose, so nothing is asked.
  if (list_->count() < 2 || !ListWritable()) return;
  if (!Message_AskYesNo(this, QString::fromUtf8(BookmarkText::kConfirmAlphabetize),
                        QMessageBox::Question))
    return;
  (void)StoreChange([&] { return Command(DocBookmark::Sort, 0, nullptr); });
}

void EditBookmarksDialog::OnDelete() {
  const int row = list_->currentRow();
  if (row < 0 || !ListWritable()) return;
  (void)StoreEntryChange(
      row, [&](std::uint16_t entry) { return Command(DocBookmark::Delete, entry, nullptr); });
  // Keeps the selection at the deleted row's place or on the new last row; an empty list gives -1,
  // selecting nothing.
  list_->setCurrentRow(std::min(row, list_->count() - 1));
}

void EditBookmarksDialog::OnDeleteAll() {
  if (list_->count() == 0 || !ListWritable()) return;
  if (!Message_AskYesNo(this, QString::fromUtf8(BookmarkText::kConfirmDeleteAll),
                        QMessageBox::Question))
    return;
  // The bookmarks shown go; those another window stored since stay.
  const std::vector<std::string> shown = names_;
  (void)StoreChange([&] {
    for (const std::string& name : shown) {
      std::uint16_t index = 0;
      // Looked up again for each name because every delete shifts the indices after it; names
      // another window removed meanwhile are skipped.
      if (!FindEntry(textView_, list_number_, name, &index)) continue;
      // The first failing delete stops the rest and is returned as the store's result.
      if (const StatusCode s = Command(DocBookmark::Delete, index, nullptr); IsFailure(s)) return s;
    }
    return kOk;
  });
}

// ---------------------------------------------------------------------------

void RunAddBookmarkDialog(QWidget* parent, KelpoDoc* doc, EngineObject* tv) {
  if (doc == nullptr) return;
  DocOpenState& state = doc->state();

  // Zero-filled and one byte longer than asked, with the last byte forced to zero below, so the
  // excerpt is terminated even when the command fills all 30 bytes.
  std::array<char, kExcerptBytes + 1> excerpt{};
  // A failing excerpt leaves the name field empty.
  if (IsFailure(ListCommand(tv, TextViewPosList::PageExcerpt, kExcerptBytes, excerpt.data())))
    excerpt[0] = 0;
  excerpt.back() = 0;
  const std::uint16_t kept = KeptLists(tv);
  AddBookmarkDialog dialog(parent);
  dialog.setName(ToQt(Bookmark_DecodeName(excerpt.data(), state.encoding)));
  dialog.setKeptLists(kept);
  // The kind last used is read from displayExtra and offered only when the document keeps it.
  dialog.setKind(Bookmark_StartKind(Bookmark_KindOfFlags(state.displayExtra), kept));
  // Cancel or an empty name adds nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.name().isEmpty()) return;

  const int kind = dialog.kind();
  const int list = Bookmark_ListOfKind(kind);
  // No kind chosen gives no list, and nothing is stored or remembered.
  if (list < 0) return;
  // A kind the document cannot keep is refused with the reason (a file
  // without such a list, not a read-only one), and not remembered.
  if (!Bookmark_KindKept(kept, kind)) {
    TellRefused(parent, InDocumentFile(kind) ? kStoreKindNotKept : kStoreNoLocalSettings, kind);
    return;
  }
  // Remembered before the store, so a later refusal for a read-only file or a failing store still
  // keeps the choice for next time.
  state.displayExtra = Bookmark_FlagsWithKind(state.displayExtra, kind);
  // Cut to the list's own limit here, at a character boundary, so that the
  // list never cuts a character in two.
  std::uint16_t longest = 0;
  const StatusCode lengthStatus =
      ListCommand(tv, Code(DocBookmark::LongestName, list), 0, &longest);
  const std::string name = Bookmark_EncodeName(FromQt(dialog.name()), state.encoding,
                                               Bookmark_UsableNameLength(lengthStatus, longest));
  // A name that encodes to nothing is not stored.
  if (name.empty()) return;

  // A read-only file cannot take a new bookmark nor a moved one: say so
  // before asking anything.
  if (InDocumentFile(kind) && state.readOnly) {
    TellRefused(parent, kFileSysAccessDenied, kind);
    return;
  }
  // Built once for both questions below.
  const QString replace = Format(BookmarkText::kReplaceExisting, dialog.name());
  std::uint16_t index = 0;
  bool confirmed = false;
  // Asked first with no store open; the loop below asks again only if the name appears during the
  // store.
  if (FindEntry(tv, list, name, &index)) {
    if (!Message_AskYesNo(parent, replace, QMessageBox::Warning)) return;
    confirmed = true;
  }
  // Stored at once on the list as it is now. A bookmark of the name that
  // another window stored meanwhile is moved here only once the user said
  // so: the store then changes nothing, the question comes with no store
  // open, and a Yes stores again.
  for (;;) {
    bool unasked = false;
    const StatusCode stored = StoreListChange(doc, tv, kind, [&] {
      unasked = false;
      if (FindEntry(tv, list, name, &index)) {
        if (!confirmed) {
          unasked = true;
          return kOk;
        }
        // The existing entry of that name is moved to the reading position instead of adding a
        // second one.
        return ListCommand(tv, Code(TextViewPosList::ReplacePosition, list), index, nullptr);
      }
      // Appended at the end of the list as stored now; the command takes the name through a void
      // pointer, hence the const_cast.
      return ListCommand(tv, Code(TextViewPosList::InsertHere, list), TextViewPosList::Append,
                         const_cast<char*>(name.c_str()));
    });
    // A store that fails is told by the document.
    if (!unasked || IsFailure(stored)) return;
    // A Yes sets confirmed and stores again, so the entry found then is replaced; a No leaves the
    // list as the store left it.
    if (!Message_AskYesNo(parent, replace, QMessageBox::Warning)) return;
    confirmed = true;
  }
}

void RunEditBookmarksDialog(QWidget* parent, KelpoDoc* doc, EngineObject* textView) {
  if (doc == nullptr) return;
  // Starts on the kind last used by Add Bookmark, read from displayExtra.
  EditBookmarksDialog dialog(doc, textView, Bookmark_KindOfFlags(doc->state().displayExtra),
                             parent);
  dialog.exec();
}
