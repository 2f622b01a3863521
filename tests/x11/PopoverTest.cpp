// A popover under a real window manager (openbox): it takes neither the focus nor a grab.
#include "desktop/Popover.h"
#include "desktop/PromptPopover.h"

#include "X11Session.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// The outline stand-in: counts the Space presses it gets.
class Outline final : public QTreeView {
 public:
  int spaces = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space) ++spaces;
    QTreeView::keyPressEvent(event);
  }
};

class PopoverOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::onX11()) GTEST_SKIP() << "needs an X server";
    for (int row = 0; row < 8; ++row) model.appendRow(new QStandardItem(u"row %1"_s.arg(row)));
    outline = new Outline();
    outline->setModel(&model);
    outline->setHeaderHidden(true);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(outline);
    window.setGeometry(100, 100, 360, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, static_cast<int>(test::kRealWaitLimit.count())));
    outline->setFocus();
    outline->setCurrentIndex(model.index(0, 0));
    test::syncWithServer();
  }

  QRect rowRect(int row) const { return outline->visualRect(model.index(row, 0)); }
  QPoint onScreen(QWidget* widget, QPoint local) const { return widget->mapToGlobal(local); }
  static bool click(QPoint global) {
    return test::xdotool(
        {u"mousemove"_s, QString::number(global.x()), QString::number(global.y()), u"click"_s, u"1"_s});
  }
  int currentRow() const { return outline->currentIndex().row(); }

  // Shows the prompt beside a row and waits until it is on the screen.
  void showPrompt(PromptPopover& prompt, int row) {
    prompt.show(
        u"The upload failed"_s, u"Dismiss"_s, outline->viewport(), [this] { ++dismissed; }, rowRect(row));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt.popover(), static_cast<int>(test::kRealWaitLimit.count())));
    test::syncWithServer();
  }

  QStandardItemModel model;
  QWidget window;
  Outline* outline = nullptr;
  int dismissed = 0;
};

TEST_F(PopoverOnX11, KeysStayWithTheOutlineTheButtonTakesTheFirstClickAndAPressElsewhereCloses) {
  PromptPopover prompt;
  ASSERT_NO_FATAL_FAILURE(showPrompt(prompt, 0));
  Popover* popover = prompt.popover();
  // Where it was moved, beside the row, as the X server has it.
  EXPECT_EQ(test::contentOnScreen(popover), popover->pos());
  EXPECT_EQ(popover->pos().x(), onScreen(outline->viewport(), rowRect(0).topRight()).x() + 1 + Popover::kGap);

  // Arrows and Space still reach the outline, which stays active and focused.
  ASSERT_TRUE(test::xdotool({u"key"_s, u"Down"_s}));
  ASSERT_TRUE(test::spinUntil([&] { return currentRow() == 1; }));
  ASSERT_TRUE(test::xdotool({u"key"_s, u"space"_s}));
  ASSERT_TRUE(test::spinUntil([&] { return outline->spaces == 1; }));
  EXPECT_TRUE(popover->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), &window);

  // The button takes the first click; the browser window stays active.
  QPushButton* button = prompt.promptPopoverView()->promptButton();
  ASSERT_TRUE(click(button->mapToGlobal(button->rect().center())));
  ASSERT_TRUE(test::spinUntil([&] { return dismissed == 1; }));
  EXPECT_FALSE(popover->isVisible());
  test::syncWithServer();
  EXPECT_EQ(QApplication::activeWindow(), &window);
  EXPECT_EQ(QApplication::focusWidget(), outline);

  // Shown again (on a new native window), it closes on a press on another row, and the press still
  // selects that row.
  ASSERT_NO_FATAL_FAILURE(showPrompt(prompt, 1));
  EXPECT_EQ(test::contentOnScreen(popover), popover->pos());
  ASSERT_TRUE(click(onScreen(outline->viewport(), rowRect(4).center())));
  ASSERT_TRUE(test::spinUntil([&] { return !popover->isVisible(); }));
  ASSERT_TRUE(test::spinUntil([&] { return currentRow() == 4; }));
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(QApplication::activeWindow(), &window);
}

}  // namespace
