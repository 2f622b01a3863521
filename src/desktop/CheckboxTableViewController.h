#pragma once

#include <QPointer>
#include <QWidget>

class QTableWidget;

namespace pelmora {

class CheckboxModel;
class CheckboxTableCellView;
class Popover;

// A list of checkboxes, one row per item of its model, with buttons to check all, clear all and close.
class CheckboxTableViewController final : public QWidget {
 public:
  static constexpr int kRowHeight = 20;

  explicit CheckboxTableViewController(QWidget* parent = nullptr);

  QTableWidget* tableView() const { return tableView_; }
  CheckboxTableCellView* cellView(int row) const;

  // Not owned; the rows are made again from it by reloadData().
  CheckboxModel* model = nullptr;
  // The popover showing the list, which Done closes.
  QPointer<Popover> containingPopover;

  void reloadData();

  void closePopover();
  // Left for the lists that need them.
  void checkAll() {}
  void clearAll() {}

 private:
  QTableWidget* tableView_;
};

}  // namespace pelmora
