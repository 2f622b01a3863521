// The checkbox list: one row of 20 px per item of its model, and Done closes its popover.
#include "desktop/CheckboxTableViewController.h"

#include "desktop/CheckboxModel.h"
#include "desktop/CheckboxTableCellView.h"
#include "desktop/CheckboxTablePopover.h"
#include "desktop/Popover.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTableWidget>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

class ListModel final : public CheckboxModel {
 public:
  // The list is handed out by value, so a caller's copy is unaffected by a later setItems.
  QList<CheckboxItem> items() const override { return items_; }
  void setItems(QList<CheckboxItem> items) override { items_ = std::move(items); }

 private:
  QList<CheckboxItem> items_;
};

TEST(CheckboxTableViewControllerTest, ShowsOneRowPerItemOfItsModelAndDoneClosesThePopover) {
  CheckboxTablePopover popover;
  CheckboxTableViewController& list = *popover.viewController();
  // No model has been set yet, and a reload in that state is expected to leave the table empty.
  list.reloadData();
  EXPECT_EQ(list.tableView()->rowCount(), 0);

  ListModel model;
  // The tags differ from the row numbers and one is negative, so a cell that reported its row as
  // its tag would fail here.
  model.setItems({{true, u"Documents"_s, u"a"_s, 4}, {false, u"Photos"_s, u"b"_s, 9}, {true, u"Music"_s, u"c"_s, -1}});
  list.model = &model;
  list.reloadData();
  ASSERT_EQ(list.tableView()->rowCount(), 3);
  QStringList rows;
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(list.tableView()->rowHeight(row), 20);
    const CheckboxTableCellView* cell = list.cellView(row);
    ASSERT_TRUE(cell);
    // A bool goes into the text as 1 or 0, so the first row reads "Documents 1 4".
    rows << u"%1 %2 %3"_s.arg(cell->checkbox()->text()).arg(cell->checkbox()->isChecked()).arg(cell->tag());
  }
  EXPECT_EQ(rows, (QStringList{u"Documents 1 4"_s, u"Photos 0 9"_s, u"Music 1 -1"_s}));

  // The model is declared after the popover and so is destroyed before it. Clearing the pointer
  // here also checks that a filled table goes back to no rows.
  list.model = nullptr;
  list.reloadData();
  EXPECT_EQ(list.tableView()->rowCount(), 0);

  QWidget anchor;
  anchor.resize(100, 40);
  anchor.show();
  popover.popover()->showRelativeTo(&anchor);
  ASSERT_TRUE(popover.popover()->isVisible());
  list.closePopover();
  EXPECT_FALSE(popover.popover()->isVisible());
}

}  // namespace
}  // namespace pelmora
