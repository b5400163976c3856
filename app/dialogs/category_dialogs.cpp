/*
 * Builds the category dialogs: a tree of category names read from the settings store, check boxes
 * for one document's categories, and a list of the documents filed under a chosen category. Each
 * tree item carries its category id under kIdRole, and items are matched across rebuilds by that
 * id together with their '/'-joined path. New, Rename and Delete call the store at once, then
 * Refresh rebuilds the tree from a freshly reloaded dictionary and carries the ticks over.
 * RunCategoriesDialog writes the ticks as a change from the list the dialog started with;
 * RunOpenByCategoryDialog returns the chosen document's path and keeps the category for the next
 * opening.
 */
#include "app/dialogs/category_dialogs.h"

#include <QCheckBox>
#include <QCollator>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/category_tree.h"
#include "app/core/doc_open.h"
#include "app/core/strings.h"
#include "app/dialogs/info_date_text.h"
#include "app/ui/message_box.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/dict.h"

namespace {

// In the category trees this role holds the category id; in the document list it holds the row's
// index into names_.
constexpr int kIdRole = Qt::UserRole;

QString Text(std::uint32_t id) {
  return QString::fromUtf8(Resource_String(id));
}
// Every "%s" in the resource string is replaced, not only the first.
QString TextWithName(std::uint32_t id, const QString& name) {
  QString text = Text(id);
  text.replace(QStringLiteral("%s"), name);
  return text;
}

const SettingsOps& Store(EngineObject* s) {
  return OpsOf<SettingsOps>(s);
}

// The category file as it is now (another copy may have changed it).
EngineObject* CategoryDictionary(EngineObject* store) {
  // The categories are reloaded before the dictionary is taken, so the tree reflects the file as
  // it is now; a null store or either call failing gives null.
  EngineObject* dict = nullptr;
  if (store == nullptr || IsFailure(Settings_ReloadCategories(store)) ||
      IsFailure(Store(store).getCategorySet(store, &dict)))
    return nullptr;
  return dict;
}

// The id is cut back to 16 bits, the width of a category id.
std::uint16_t ItemId(const QTreeWidgetItem* item) {
  return static_cast<std::uint16_t>(item->data(0, kIdRole).toUInt());
}

// A top-level item is depth 0; "Crime" under "Fiction" is depth 1.
int Depth(const QTreeWidgetItem* item) {
  int depth = 0;
  for (const QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent())
    ++depth;
  return depth;
}

// An item's category path: the names from the top, each after a '/'.
QString ItemPath(const QTreeWidgetItem* item) {
  // Walks up to the top, prepending each name: "Crime" under "Fiction" gives "/Fiction/Crime".
  QString path;
  for (; item != nullptr; item = item->parent())
    path.prepend(QLatin1Char('/') + item->text(0));
  return path;
}

// Whether path is the category at prefix or one under it.
bool IsAtOrUnder(const QString& path, const QString& prefix) {
  // The added '/' keeps a sibling sharing a prefix apart: "/Fiction" is under "/Fic" only if it
  // equals it, so "/Fic" does not match "/Fiction".
  return path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

// Fills a tree widget from the dictionary, every item expanded. False when
// the building stopped at a fault (the items before it stay).
bool FillTree(QTreeWidget* tree, EngineObject* dict, const std::vector<std::uint16_t>* checked) {
  std::vector<CategoryNode> nodes;
  const bool built = CategoryTree_BuildFromDict(dict, kDictNone, &nodes);
  std::vector<QTreeWidgetItem*> items;
  items.reserve(nodes.size());
  for (const CategoryNode& node : nodes) {
    // A node's parent is looked up by index among the items already made, so each node must come
    // after its parent in the built list.
    auto* item = node.parent < 0
                     ? new QTreeWidgetItem(tree)
                     : new QTreeWidgetItem(items[static_cast<std::size_t>(node.parent)]);
    item->setText(0, QString::fromStdU16String(node.name));
    item->setData(0, kIdRole, node.id);
    if (checked != nullptr) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      // binary_search needs checked ascending; callers normalise their ids first.
      const bool on = std::binary_search(checked->begin(), checked->end(), node.id);
      item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    items.push_back(item);
  }
  // Expanded only once all items exist, so each parent already has its children.
  for (QTreeWidgetItem* item : items)
    item->setExpanded(true);
  return built;
}

int CompareNamesInLocale(const std::u16string& a, const std::u16string& b) {
  // Built once on first use, with the system locale and case ignored; later locale changes are not
  // seen.
  static const QCollator collator = [] {
    QCollator c{QLocale::system()};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  const int order = collator.compare(QString::fromStdU16String(a), QString::fromStdU16String(b));
  // Clamps the collator's result to -1, 0 or 1.
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// A tree of names without a header: its one column is as wide as its
// widest item, so a long name brings up the horizontal scroll bar instead of
// being cut off.
void ShowWholeNames(QTreeWidget* tree) {
  tree->setHeaderHidden(true);
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Outlives each dialog: it carries the category chosen from one Open Categorized to the next while
// the program runs.
std::uint16_t g_lastCategory = kDictNone;

}  // namespace

// Never answers Intermediate or Invalid: an over-long text is trimmed around the cursor and the
// cursor moved to match; a negative pos is taken as 0.
QValidator::State CategoryNameValidator::validate(QString& input, int& pos) const {
  const std::u16string text = input.toStdU16String();
  if (CategoryName_Length(text) > kCategoryNameMax) {
    std::size_t cursor = static_cast<std::size_t>(std::max(pos, 0));
    input = QString::fromStdU16String(CategoryName_FitAt(text, &cursor));
    pos = static_cast<int>(cursor);
  }
  return Acceptable;
}

NewCategoryDialog::NewCategoryDialog(int depth, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("New Category"));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("name"));
  name_->setValidator(new CategoryNameValidator(name_));
  sub_ = new QCheckBox(QStringLiteral("&Sub-category"), this);
  // Depth -1 (nothing selected) and depths past the limit leave the check disabled.
  sub_->setEnabled(depth >= 0 && depth <= kCategoryMaxSubDepth);
  auto* label = new QLabel(QStringLiteral("&Name:"), this);
  label->setBuddy(name_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(name_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(sub_);
  layout->addWidget(buttons);
  name_->setMinimumWidth(220);
}

QString NewCategoryDialog::name() const {
  return name_->text();
}
void NewCategoryDialog::setName(const QString& name) {
  name_->setText(name);
}
bool NewCategoryDialog::subCategory() const {
  // A check left ticked while disabled still counts as false.
  return sub_->isEnabled() && sub_->isChecked();
}

RenameCategoryDialog::RenameCategoryDialog(const QString& name, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Rename Category"));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("name"));
  name_->setValidator(new CategoryNameValidator(name_));
  name_->setText(name);
  // Selected so that typing replaces the old name at once.
  name_->selectAll();
  auto* label = new QLabel(QStringLiteral("&Name:"), this);
  label->setBuddy(name_);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(name_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  name_->setMinimumWidth(220);
}

QString RenameCategoryDialog::name() const {
  return name_->text();
}
void RenameCategoryDialog::setName(const QString& name) {
  name_->setText(name);
}

CategoriesDialog::CategoriesDialog(EngineObject* store, const std::uint16_t* documentList,
                                   QWidget* parent)
    : QDialog(parent), store_(store) {
  setWindowTitle(QStringLiteral("Categories"));
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("tree"));
  ShowWholeNames(tree_);
  tree_->setRootIsDecorated(true);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  new_ = new QPushButton(QStringLiteral("&New"), this);
  rename_ = new QPushButton(QStringLiteral("&Rename"), this);
  delete_ = new QPushButton(QStringLiteral("&Delete"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(ok_, &QPushButton::clicked, this, &CategoriesDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &CategoriesDialog::reject);
  connect(new_, &QPushButton::clicked, this, &CategoriesDialog::OnNew);
  connect(rename_, &QPushButton::clicked, this, &CategoriesDialog::OnRename);
  connect(delete_, &QPushButton::clicked, this, &CategoriesDialog::OnDelete);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {ok_, new_, rename_, delete_, cancel})
    buttons->addWidget(b);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(tree_, 1);
  layout->addLayout(buttons);
  resize(360, 300);

  // The categories with the document's ticked.
  dict_ = CategoryDictionary(store_);
  // Ascending order is needed by FillTree's binary search.
  std::vector<std::uint16_t> ids = CategoryIds_Read(documentList);
  CategoryIds_Normalise(&ids);
  BuildTree(ids);
  // Taken from the built tree, so before_ holds only ids the tree shows, each with its path; ids
  // not in the dictionary drop out.
  before_ = Ticks();
}

void CategoriesDialog::BuildTree(const std::vector<std::uint16_t>& checked) {
  tree_->clear();
  // A tree that could not be built whole (or no categories at all) is not
  // shown, and the document's list is then left as it is: ticks read from
  // part of the tree would drop its other categories.
  treeIncomplete_ = dict_ == nullptr || !FillTree(tree_, dict_, &checked);
  if (treeIncomplete_) tree_->clear();
}

std::vector<CategoriesDialog::Shown> CategoriesDialog::Ticks() const {
  std::vector<Shown> ticks;
  // The iterator walks the tree depth-first, parents before their children.
  for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it)
    if ((*it)->checkState(0) == Qt::Checked) ticks.push_back({ItemId(*it), ItemPath(*it)});
  return ticks;
}

void CategoriesDialog::Refresh(std::vector<Shown> ticks, std::uint16_t select) {
  // Every change went to "cat" as it is now: the tree shows the file, other
  // copies' changes included.
  dict_ = CategoryDictionary(store_);
  // Rebuilt with nothing ticked; the ticks are put back below only where id and path still agree.
  BuildTree({});
  if (treeIncomplete_) return;  // nothing shown: nothing to carry over
  // A tick (and a category the document had) stays with the category it
  // was on, found by its id and its path: an id whose path changed names
  // what another copy deleted or renamed meanwhile.
  auto still = [&](const Shown& shown) {
    const QTreeWidgetItem* item = FindItem(shown.id);
    return item != nullptr && ItemPath(item) == shown.path;
  };
  // before_ loses categories gone or moved, so accept compares against what the tree can still
  // show.
  std::erase_if(before_, [&](const Shown& shown) { return !still(shown); });
  QStringList lost;
  for (const Shown& tick : ticks) {
    if (still(tick)) {
      FindItem(tick.id)->setCheckState(0, Qt::Checked);
    } else {
      // Only the last path segment is told: "/Fiction/Crime" gives "Crime".
      lost << tick.path.section(QLatin1Char('/'), -1);
    }
  }
  if (QTreeWidgetItem* item = select == kDictNone ? nullptr : FindItem(select)) {
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
  }
  // Told after the tree is rebuilt and the selection set, so the warnings appear over the current
  // tree.
  for (const QString& name : lost)
    Message_Show(this, TextWithName(StringId::CategoryGoneNotTicked, name), QMessageBox::Warning);
}

// Linear search; the first item with the id wins.
QTreeWidgetItem* CategoriesDialog::FindItem(std::uint16_t id) const {
  for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it)
    if (ItemId(*it) == id) return *it;
  return nullptr;
}

QString CategoriesDialog::NameOf(std::uint16_t id) const {
  const QTreeWidgetItem* item = FindItem(id);
  return item != nullptr ? item->text(0) : QString();
}

void CategoriesDialog::OnNew() {
  if (dict_ == nullptr) return;
  QTreeWidgetItem* selected = tree_->currentItem();
  // When nothing is selected, a value wider than any 16-bit item id is passed.
  const std::uint32_t selectedId = selected ? ItemId(selected) : 0xFFFFFFFFu;
  const QString selectedName = selected ? selected->text(0) : QString();
  NewCategoryDialog dialog(selected ? Depth(selected) : -1, this);
  QString name;
  // The dialog keeps its text between runs, so a refused name comes back for editing; an empty
  // name or Cancel ends without a change.
  for (;;) {
    if (dialog.exec() != QDialog::Accepted) return;
    name = dialog.name();
    const CategoryNameCheck check = CategoryName_Check(name.toStdU16String());
    if (check == CategoryNameCheck::Empty) return;
    if (check == CategoryNameCheck::Ok) break;
    Message_Show(this, Text(StringId::CategorySlash), QMessageBox::Critical);
  }
  // Ticks are read before the store call, because Refresh rebuilds the tree and would lose them.
  const std::vector<Shown> ticks = Ticks();
  const std::u16string wide = name.toStdU16String();
  std::uint16_t id = kDictNone;
  const StatusCode added =
      Store(store_).lookupCategory(store_, wide.c_str(), selectedId, dialog.subCategory(), &id);
  // On success the new category is selected; otherwise the one selected before, which Refresh
  // skips if it is gone.
  Refresh(ticks, added == kOk ? id : static_cast<std::uint16_t>(selectedId));
  if (added == kDictNameExists) {
    Message_Show(this, TextWithName(StringId::CategoryExists, name), QMessageBox::Warning);
  } else if (added == kSettingsCategoryGone) {
    Message_Show(this, TextWithName(StringId::CategoryGone, selectedName), QMessageBox::Warning);
  } else if (IsFailure(added)) {
    Message_Show(this, QStringLiteral("NewCat"), QMessageBox::Critical);
  }
}

void CategoriesDialog::OnRename() {
  if (dict_ == nullptr) return;
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr) {
    Message_Show(this, Text(StringId::CategoryNoSelection), QMessageBox::Warning);
    return;
  }
  const std::uint16_t id = ItemId(item);
  const QString oldName = item->text(0);
  RenameCategoryDialog dialog(oldName, this);
  QString name;
  for (;;) {
    if (dialog.exec() != QDialog::Accepted) return;
    name = dialog.name();
    const CategoryNameCheck check = CategoryName_Check(name.toStdU16String());
    if (check == CategoryNameCheck::Empty) return;
    if (check == CategoryNameCheck::Ok) break;
    Message_Show(this, Text(StringId::CategorySlash), QMessageBox::Critical);
  }
  // Captured now: Refresh clears the tree, which also deletes item.
  std::vector<Shown> ticks = Ticks();
  const std::u16string wide = name.toStdU16String();
  const StatusCode renamed = Settings_RenameCategory(store_, id, wide.c_str());
  if (renamed == kOk) {
    // The renamed category and its sub-categories keep their ticks and
    // their place in the document's list under their new path.
    const QString from = ItemPath(item);
    // The parent part of the old path gets the new name: from "/Fiction/Crime" and "Thriller", to
    // is "/Fiction/Thriller", and "/Fiction/Crime/Old" becomes "/Fiction/Thriller/Old".
    const QString to = from.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + name;
    for (std::vector<Shown>* shown : {&ticks, &before_})
      for (Shown& s : *shown)
        if (IsAtOrUnder(s.path, from)) s.path = to + s.path.mid(from.size());
  }
  // Refresh runs whatever the outcome, since the reload may show other copies' changes.
  Refresh(ticks, id);
  if (renamed == kDictNameExists) {
    Message_Show(this, TextWithName(StringId::CategoryExists, name), QMessageBox::Warning);
  } else if (renamed == kSettingsCategoryGone) {
    Message_Show(this, TextWithName(StringId::CategoryGone, oldName), QMessageBox::Warning);
  } else if (IsFailure(renamed)) {
    Message_Show(this, QStringLiteral("RenCat"), QMessageBox::Critical);
  }
}

void CategoriesDialog::OnDelete() {
  if (dict_ == nullptr) return;
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr) {
    Message_Show(this, Text(StringId::CategoryNoSelection), QMessageBox::Warning);
    return;
  }
  if (!Message_AskYesNo(this, TextWithName(StringId::CategoryAskDelete, item->text(0)))) return;
  std::vector<Shown> ticks = Ticks();
  // Path taken before the tree is rebuilt, which deletes item.
  const QString path = ItemPath(item);
  const StatusCode purged = Store(store_).purgeCategoryIds(store_, ItemId(item));
  if (!IsFailure(purged)) {
    // The store took the ids out of every document's stored list, this one's
    // included; a later category may reuse them.
    for (std::vector<Shown>* shown : {&ticks, &before_})
      std::erase_if(*shown, [&](const Shown& s) { return IsAtOrUnder(s.path, path); });
  }
  // After a failed purge the ticks stay as they were, including those on this category if it still
  // exists.
  Refresh(ticks, kDictNone);
  if (IsFailure(purged)) Message_Show(this, QStringLiteral("DelCat"), QMessageBox::Critical);
}

std::vector<std::uint16_t> CategoriesDialog::IdsOf(const std::vector<Shown>& shown) {
  std::vector<std::uint16_t> ids;
  for (const Shown& s : shown)
    ids.push_back(s.id);
  // Collected in tree order; stored lists are ascending (they are searched
  // by bisection).
  CategoryIds_Normalise(&ids);
  return ids;
}

void CategoriesDialog::accept() {
  const std::vector<std::uint16_t> checked = IdsOf(Ticks());
  const std::vector<std::uint16_t> before = IdsOf(before_);
  // With an incomplete tree or unchanged ticks the dialog answers Rejected, so RunCategoriesDialog
  // writes nothing.
  if (treeIncomplete_ || CategoryIds_Same(checked, before)) {
    result_.reset();
    QDialog::reject();  // nothing to write
    return;
  }
  result_ = CategoryIds_ToList(checked);
  // Kept so the caller can apply only the ticks changed here.
  beforeList_ = CategoryIds_ToList(before);
  QDialog::accept();
}

void CategoriesDialog::reject() {
  // Category edits were stored as they were made; the ticks go.
  result_.reset();
  QDialog::reject();
}

OpenCategorizedDialog::OpenCategorizedDialog(EngineObject* store, QWidget* parent)
    : QDialog(parent), store_(store) {
  setWindowTitle(QStringLiteral("Open Categorized"));
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("tree"));
  ShowWholeNames(tree_);
  auto* treeLabel = new QLabel(QStringLiteral("&Categories:"), this);
  treeLabel->setBuddy(tree_);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("list"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAllColumnsShowFocus(true);
  list_->setHeaderLabels(
      {Text(StringId::ColumnName), Text(StringId::ColumnSize), Text(StringId::ColumnDateModified)});
  list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  list_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  list_->header()->setSectionsClickable(true);
  list_->header()->setStretchLastSection(false);
  open_ = new QPushButton(QStringLiteral("&Open"), this);
  open_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(open_, &QPushButton::clicked, this, &OpenCategorizedDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &OpenCategorizedDialog::reject);
  // A double-click opens the row, going through the same checks as Open.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
  connect(list_->header(), &QHeaderView::sectionClicked, this,
          &OpenCategorizedDialog::OnColumnClicked);

  auto* left = new QVBoxLayout;
  left->addWidget(treeLabel);
  left->addWidget(tree_, 1);
  auto* top = new QHBoxLayout;
  top->addLayout(left, 2);
  top->addWidget(list_, 5);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(open_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  resize(640, 360);
  list_->setColumnWidth(1, 70);
  list_->setColumnWidth(2, 120);
  // Fitted again in showEvent, once the viewport has its real width.
  FitColumns();

  // A failure leaves whatever part of the tree was built, shown without check boxes.
  if (EngineObject* dict = CategoryDictionary(store_)) (void)FillTree(tree_, dict, nullptr);
  // Connected after filling, so building the tree loads no list; setting the remembered category
  // below then loads its documents, and with no match the list stays empty.
  connect(tree_, &QTreeWidget::currentItemChanged, this, &OpenCategorizedDialog::OnCategoryChanged);
  for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it) {
    if (ItemId(*it) == g_lastCategory) {
      tree_->setCurrentItem(*it);
      break;
    }
  }
}

OpenCategorizedDialog::~OpenCategorizedDialog() {
  // Returns the store's name list if a selection still holds one.
  ReleaseList();
}

std::uint16_t OpenCategorizedDialog::lastCategory() {
  return g_lastCategory;
}

void OpenCategorizedDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The viewport width is known only once shown.
  FitColumns();
}

void OpenCategorizedDialog::FitColumns() {
  list_->resizeColumnToContents(2);
  // The date column is at least 120 pixels, wider if its contents need it.
  list_->setColumnWidth(2, std::max(120, list_->columnWidth(2)));
  list_->setColumnWidth(
      0, std::max(60, list_->viewport()->width() - list_->columnWidth(1) - list_->columnWidth(2)));
}

void OpenCategorizedDialog::ReleaseList() {
  // names_ belongs to the store and goes back through its freeList; rows_ indexes into it, so both
  // are cleared together.
  if (store_ != nullptr && names_ != nullptr) (void)Store(store_).freeList(store_, names_);
  names_ = nullptr;
  count_ = 0;
  rows_.clear();
}

void OpenCategorizedDialog::OnCategoryChanged() {
  ReleaseList();
  list_->clear();
  if (store_ == nullptr) return;
  QTreeWidgetItem* item = tree_->currentItem();
  // No current item asks for kDictNone.
  const std::uint32_t id = item ? ItemId(item) : kDictNone;
  // On failure the list stays empty and nothing is held.
  if (IsFailure(Store(store_).listDocumentsInCategory(store_, id, &count_, &names_))) {
    names_ = nullptr;
    count_ = 0;
    return;
  }
  for (std::uint32_t i = 0; i < count_; ++i) {
    char16_t path[kPathBufferSize] = {};
    std::uint32_t size = kPathBufferSize;
    DateTime date{};
    std::uint32_t fileSize = 0;
    // A document whose details cannot be read gets no row, so row positions and list indexes can
    // differ.
    if (IsFailure(Store(store_).getDocumentInfo(store_, names_[i], path, &size, &date, &fileSize,
                                                nullptr)))
      continue;
    // i keeps the row tied to its entry in names_ whatever the sort order.
    rows_.push_back({CategorySort_FileName(path), fileSize, date, i});
  }
  SortRows();
}

void OpenCategorizedDialog::OnColumnClicked(int column) {
  sortKey_ = CategorySort_KeyAfterClick(sortKey_, column);
  SortRows();
}

// A stable sort keeps rows with equal keys in their previous order, so one click's order holds
// among ties of the next.
void OpenCategorizedDialog::SortRows() {
  std::stable_sort(rows_.begin(), rows_.end(),
                   [this](const CategoryDocRow& a, const CategoryDocRow& b) {
                     return CategorySort_Less(sortKey_, a, b, CompareNamesInLocale);
                   });
  list_->clear();
  for (const CategoryDocRow& row : rows_) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdU16String(row.name));
    item->setText(1, QString::fromStdU16String(CategorySort_SizeText(row.size)));
    item->setText(2, InfoDateText(row.date, true, QStringLiteral(" ")));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // The index, not the row position, is kept, so accept finds the right names_ entry after
    // sorting.
    item->setData(0, kIdRole, row.index);
  }
  FitColumns();
}

void OpenCategorizedDialog::RememberCategory() {
  QTreeWidgetItem* item = tree_->currentItem();
  // No current item records kDictNone.
  g_lastCategory = item ? ItemId(item) : kDictNone;
}

void OpenCategorizedDialog::accept() {
  QTreeWidgetItem* row = list_->currentItem();
  // Only a selected row opens; otherwise the dialog stays.
  if (row == nullptr || !row->isSelected() || store_ == nullptr) return;
  const std::uint32_t index = row->data(0, kIdRole).toUInt();
  // Guards against an index from a list already released.
  if (index >= count_) return;
  char16_t path[kPathBufferSize] = {};
  std::uint32_t size = kPathBufferSize;
  if (IsFailure(Store(store_).getDocumentInfo(store_, names_[index], path, &size, nullptr, nullptr,
                                              nullptr)))
    return;
  // Copied before ReleaseList frees the names it came from; a failed lookup above keeps the dialog
  // open.
  path_ = path;
  ReleaseList();
  RememberCategory();
  QDialog::accept();
}

void OpenCategorizedDialog::reject() {
  // Cancel also keeps the category, so the next opening starts there.
  ReleaseList();
  RememberCategory();
  QDialog::reject();
}

void RunCategoriesDialog(QWidget* parent, KelpoDoc* doc) {
  if (doc == nullptr) return;
  EngineObject* store = doc->context().store;
  const char16_t* settingsPath = doc->state().localSettings.path;
  // Both a store and a non-empty settings path are needed to read or write the document's list.
  const bool hasSettings = store != nullptr && settingsPath[0] != u'\0';

  // The store fills this buffer when the list fits, else it hands back a
  // block of its own.
  std::uint16_t buffer[129] = {128};
  std::uint16_t* list = buffer;
  if (hasSettings && IsFailure(Store(store).getDocumentCategories(store, settingsPath, &list))) {
    // A list that is there but cannot be read is not replaced by one made
    // without it.
    Message_Show(parent, QStringLiteral("The categories of this document could not be read."),
                 QMessageBox::Critical);
    return;
  }
  // Without settings the dialog starts with nothing ticked.
  if (!hasSettings) list = nullptr;
  CategoriesDialog dialog(store, list, parent);
  // Freed only when the store replaced the buffer with its own block; the dialog has already read
  // the ids.
  if (list != buffer) Engine_Free(list);
  if (dialog.exec() != QDialog::Accepted || !dialog.result() || store == nullptr) return;
  // Only the ticks made in the dialog reach the list as it is now: what
  // another copy filed the document under meanwhile stays.
  std::uint16_t* refused = nullptr;
  auto change = [&](const char16_t* path) {
    // Both lists go to the store, which applies the difference to the list as stored now.
    return Settings_ChangeDocumentCategories(store, path, dialog.before().data(),
                                             dialog.result()->data(), &refused);
  };
  StatusCode saved = kOk;
  if (hasSettings) {
    saved = change(settingsPath);
  } else {
    // The document's settings could not be opened when it was: the ticks
    // are kept under the settings file made for it now, where its next
    // opening finds them.
    LocalSettings made{};
    // Opens the document again only to get a settings file for it; closed straight after the
    // change.
    saved = Store(store).openDocument(store, doc->path().c_str(), 1, &made);
    if (!IsFailure(saved)) {
      saved = change(made.path);
      (void)Store(store).closeDocument(store, &made, 0);  // nothing written through it
    }
  }
  if (IsFailure(saved))
    Message_Show(parent, QStringLiteral("The categories of this document could not be saved."),
                 QMessageBox::Critical);
  // refused is count-first: refused[0] is the count and the ids follow; names come from the
  // dialog's tree, still alive here.
  for (std::uint32_t i = 0; refused != nullptr && i < refused[0]; ++i)
    Message_Show(parent,
                 TextWithName(StringId::CategoryGoneNotTicked, dialog.NameOf(refused[i + 1])),
                 QMessageBox::Warning);
  Engine_Free(refused);
}

std::u16string RunOpenByCategoryDialog(QWidget* parent, EngineObject* store) {
  OpenCategorizedDialog dialog(store, parent);
  // Cancel or an unusable selection gives an empty path.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.path();
}
