// The category dialogs: the reader files documents under categories kept as a
// tree of names in the settings store's category dictionary.
//
// CategoriesDialog shows that tree with check boxes for the categories of one
// document, and makes, renames and deletes categories (with NewCategoryDialog
// and RenameCategoryDialog). OpenCategorizedDialog shows the tree beside the
// documents filed under the chosen category and answers the path of the one
// to open. Each category made, renamed or deleted reaches the category file
// at once, applied to it as it is then, and the tree then shows that file
// (with what other copies of the reader changed); the ticks reach the
// document's list only on OK, written by the caller as the ticks changed in
// the dialog, and Cancel writes nothing.
#pragma once

#include <QDialog>
#include <QString>
#include <QValidator>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/category_sort.h"
#include "engine/runtime/core.h"
#include "engine/stores/settings_store.h"

class KelpoDoc;
class QCheckBox;
class QShowEvent;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Keeps a category name within its characters: a character typed into a
// full name is refused and pasted text is cut to fit, at a character
// boundary (never inside a surrogate pair).
class CategoryNameValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

// "New Category": a name, and whether it goes under the selected category.
class NewCategoryDialog : public QDialog {
 public:
  // depth: levels above the selected category (-1 when nothing is
  // selected); the sub-category check is offered only at depths 0 to 9.
  NewCategoryDialog(int depth, QWidget* parent);
  QString name() const;
  void setName(const QString& name);
  bool subCategory() const;
  QLineEdit* nameEdit() const { return name_; }
  QCheckBox* subCategoryCheck() const { return sub_; }

 private:
  QLineEdit* name_;
  QCheckBox* sub_;
};

// "Rename Category": the new name of the selected category.
class RenameCategoryDialog : public QDialog {
 public:
  RenameCategoryDialog(const QString& name, QWidget* parent);
  QString name() const;
  void setName(const QString& name);
  QLineEdit* nameEdit() const { return name_; }

 private:
  QLineEdit* name_;
};

// "Categories": the tree with the document's categories ticked.
class CategoriesDialog : public QDialog {
 public:
  // store may be null (no settings store): the tree stays empty and New,
  // Rename and Delete do nothing. documentList is the document's count-first
  // list (null for none).
  CategoriesDialog(EngineObject* store, const std::uint16_t* documentList, QWidget* parent);

  // After exec() answered Accepted: the new count-first list, ascending, and
  // the list of the categories the document had as the dialog showed them
  // (the ticks changed are the difference).
  const std::optional<std::vector<std::uint16_t>>& result() const { return result_; }
  const std::vector<std::uint16_t>& before() const { return beforeList_; }
  // The name of a category shown (empty when none has the id).
  QString NameOf(std::uint16_t id) const;

  QTreeWidget* tree() const { return tree_; }
  QPushButton* newButton() const { return new_; }
  QPushButton* renameButton() const { return rename_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* okButton() const { return ok_; }

  void OnNew();
  void OnRename();
  void OnDelete();
  void accept() override;
  void reject() override;

 private:
  // A category as shown: its id and its path ("/Fiction/Crime").
  struct Shown {
    std::uint16_t id;
    QString path;
  };
  void BuildTree(const std::vector<std::uint16_t>& checked);
  // The categories ticked, in tree order.
  std::vector<Shown> Ticks() const;
  // Shows the category file as it is now, ticking what ticks name (and
  // keeping in before_ what it names) where that category still is; ticks
  // on categories gone are told. Selects select when shown.
  void Refresh(std::vector<Shown> ticks, std::uint16_t select);
  QTreeWidgetItem* FindItem(std::uint16_t id) const;
  // The ids of categories shown, ascending, as a stored list keeps them.
  static std::vector<std::uint16_t> IdsOf(const std::vector<Shown>& shown);

  EngineObject* store_;
  EngineObject* dict_ = nullptr;
  std::vector<Shown> before_;  // the document's categories, as shown
  std::optional<std::vector<std::uint16_t>> result_;
  std::vector<std::uint16_t> beforeList_;
  bool treeIncomplete_ = false;  // the dictionary's listing could not be shown whole
  QTreeWidget* tree_;
  QPushButton* ok_;
  QPushButton* new_;
  QPushButton* rename_;
  QPushButton* delete_;
};

// "Open Categorized": the tree, and the documents of the chosen category.
class OpenCategorizedDialog : public QDialog {
 public:
  OpenCategorizedDialog(EngineObject* store, QWidget* parent);
  ~OpenCategorizedDialog() override;

  // After exec() answered Accepted: the document to open.
  const std::u16string& path() const { return path_; }
  int sortKey() const { return sortKey_; }

  QTreeWidget* tree() const { return tree_; }
  QTreeWidget* list() const { return list_; }
  QPushButton* openButton() const { return open_; }

  void accept() override;
  void reject() override;

  // The category chosen last while the program runs (0xFFFF: none).
  static std::uint16_t lastCategory();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Size 70 and date 120 pixels (wider when the locale's dates need it); the
  // name takes the rest.
  void FitColumns();
  void OnCategoryChanged();
  void OnColumnClicked(int column);
  void SortRows();
  void ReleaseList();
  void RememberCategory();

  EngineObject* store_;
  QTreeWidget* tree_;
  QTreeWidget* list_;
  QPushButton* open_;
  std::uint32_t count_ = 0;
  SettingsNameList names_ = nullptr;
  std::vector<CategoryDocRow> rows_;
  int sortKey_ = kSortNameUp;
  std::u16string path_;
};

// The Categories command: edits the categories of a document and writes its
// list when it changed.
void RunCategoriesDialog(QWidget* parent, KelpoDoc* doc);
// The Open Categorized command: the path of the document chosen (empty when
// none was).
std::u16string RunOpenByCategoryDialog(QWidget* parent, EngineObject* store);
