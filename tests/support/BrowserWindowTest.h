#pragma once

#include "UiContextTest.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "desktop/WindowAlerts.h"

#include <QApplication>
#include <QDialog>
#include <QItemSelectionModel>

#include <memory>

namespace pelmora::test {

// Deletes the alerts left open, then the browser window and what it left for deferred deletion.
inline void closeBrowser(std::unique_ptr<ViewController>& browser) {
  const QList<QWidget*> windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows)
    if (window->objectName() == u"AlertDialog"_s) delete window;
  browser.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A browser window over test accounts: the test puts its accounts in `source` (their rows record into
// `journal`), then openBrowser() shows the window, 400 by 600, with the alerts opening over it.
class BrowserWindowTest : public UiContextTest {
 protected:
  using Ptr = std::shared_ptr<FileElement>;

  BrowserWindowTest() { context().setAlerts(&alerts); }

  void openBrowser() {
    browser = std::make_unique<ViewController>(source);
    browser->resize(400, 600);
    browser->show();
    alerts.setModeWindow(browser.get());
  }
  // Closes the window, then lets the accounts go.
  void TearDown() override {
    closeBrowser(browser);
    source.list.clear();
    context().setAlerts(nullptr);
    UiContextTest::TearDown();
  }

  FileOutlineView& outline() const { return browser->outline(); }
  QModelIndex row(const Ptr& element) const { return browser->model().indexForElement(element); }
  // The ids of the rows the browser takes as selected, in the order shown.
  QStringList selectedIds() const {
    QStringList ids;
    const QModelIndexList rows = browser->selectedRows();
    for (const QModelIndex& index : rows) ids.append(browser->model().elementAt(index)->id());
    return ids;
  }
  QDialog* alert() const { return browser->findChild<QDialog*>(u"AlertDialog"_s); }

  QStringList journal;
  FakeAccountSource source;
  WindowAlerts alerts;
  std::unique_ptr<ViewController> browser;
};

}  // namespace pelmora::test
