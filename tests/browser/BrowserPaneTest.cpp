// The browser as the windows host it: the tool bar over the outline.
#include "browser/BrowserPane.h"

#include "browser/BrowserTestSupport.h"
#include "browser/SearchTextField.h"
#include "browser/ViewController.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

using namespace pelmora;
using namespace pelmora::test;

namespace {

class BrowserPaneTest : public UiContextTest {
 protected:
  void TearDown() override {
    pane.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    source.list.clear();
    UiContextTest::TearDown();
  }

  void open() {
    pane = std::make_unique<BrowserPane>(context(), source, BrowserPane::Actions{});
    pane->widget()->resize(400, 600);
    pane->widget()->show();
  }

  QStringList journal;
  FakeAccountSource source;
  std::unique_ptr<BrowserPane> pane;
};

TEST_F(BrowserPaneTest, AFileOpenedWithTheProgramGoesIntoTheOnlyAccountWithoutAsking) {
  source.list.append(TestAccount::make(u"Documents"_s, Brand::macOS, &journal));
  open();
  journal.clear();
  pane->openFiles({QUrl::fromLocalFile(u"/tmp/a.txt"_s)});
  EXPECT_EQ(journal, QStringList{u"receive:root:2:a.txt"_s});
}

TEST_F(BrowserPaneTest, TypingInTheToolBarFiltersTheExpandedAccounts) {
  auto account = TestAccount::make(u"Documents"_s, Brand::macOS, &journal);
  source.list.append(account);
  open();
  context().currentAppType = 1;
  pane->applyMode(1);
  account->rootElement->setExpanded(true);
  journal.clear();
  QTest::keyClicks(pane->tools().searchField(), u"q"_s);
  EXPECT_EQ(journal, QStringList{u"debounced:root:q"_s});
}

}  // namespace
