/*
 * Shows the items of a CheckboxModel as a table of one column, with a row of buttons below it. The
 * constructor only lays out an empty table; rows appear when reloadData() is called after `model`
 * is set, and later changes to the model need another call. Done goes through closePopover() to
 * the popover that holds the list.
 */
#include "CheckboxTableViewController.h"

#include "CheckboxModel.h"
#include "CheckboxTableCellView.h"
#include "Popover.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

CheckboxTableViewController::CheckboxTableViewController(QWidget* parent)
    : QWidget(parent), tableView_(new QTableWidget(0, 1, this)) {
  setObjectName(u"CheckboxTableViewController"_s);
  tableView_->horizontalHeader()->hide();
  tableView_->horizontalHeader()->setStretchLastSection(true);
  tableView_->verticalHeader()->hide();
  // Fixed keeps the rows at kRowHeight: neither their contents nor dragging changes it.
  tableView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  tableView_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  tableView_->setShowGrid(false);
  tableView_->setSelectionMode(QAbstractItemView::NoSelection);

  auto* checkAllButton = new QPushButton(u"Check All"_s, this);
  auto* clearAllButton = new QPushButton(u"Clear All"_s, this);
  auto* doneButton = new QPushButton(u"Done"_s, this);
  connect(checkAllButton, &QPushButton::clicked, this, &CheckboxTableViewController::checkAll);
  connect(clearAllButton, &QPushButton::clicked, this, &CheckboxTableViewController::clearAll);
  connect(doneButton, &QPushButton::clicked, this, &CheckboxTableViewController::closePopover);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(checkAllButton);
  buttons->addWidget(clearAllButton);
  buttons->addStretch();
  buttons->addWidget(doneButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tableView_);
  layout->addLayout(buttons);
}

CheckboxTableCellView* CheckboxTableViewController::cellView(int row) const {
  // Null for a row outside the table, so callers check before using it.
  return dynamic_cast<CheckboxTableCellView*>(tableView_->cellWidget(row, 0));
}

void CheckboxTableViewController::reloadData() {
  const QList<CheckboxItem> items = model != nullptr ? model->items() : QList<CheckboxItem>();
  // Dropping to zero rows removes the old cell widgets, so going from 5 items to 3 leaves just
  // three new cells. A pointer got from cellView() must not be kept across a reload.
  tableView_->setRowCount(0);
  tableView_->setRowCount(static_cast<int>(items.size()));
  for (int row = 0; row < items.size(); ++row) {
    auto* cell = new CheckboxTableCellView();
    cell->checkbox()->setText(items[row].title);
    cell->checkbox()->setChecked(items[row].enabled);
    cell->setTag(items[row].tag);
    // The table takes ownership of the cell, which is why it is made without a parent.
    tableView_->setCellWidget(row, 0, cell);
  }
}

void CheckboxTableViewController::closePopover() {
  // The pointer is null when no popover was set or it has been destroyed; Done then does nothing.
  if (containingPopover) containingPopover->close();
}

}  // namespace pelmora
