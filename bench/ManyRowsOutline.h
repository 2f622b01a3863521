#pragma once

// The browser over one test account of many plain file rows, for the benchmarks that time the outline
// itself rather than a kind of account.

#include "browser/BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace pelmora::bench {

// The name of the file row at `index`: "file 000042.txt", so that the names sort as the rows were made.
inline QString fileRowName(int index) {
  return QStringLiteral("file %1.txt").arg(index, 6, 10, QChar(u'0'));
}

// The browser on the manual clock, 400 by 600, with one account of `rows` file rows. Each benchmark shows
// the window as it needs (a watcher put on the outline first sees the first paint) before listRows().
class ManyRowsOutline {
 public:
  explicit ManyRowsOutline(int rows)
      : rows_(rows),
        context_(std::make_unique<AppContext>(std::make_unique<MemoryUserDefaults>(), Scheduler::Clock::Manual)) {
    account_ = test::TestAccount::make(QStringLiteral("Home"), Brand::macOS);
    QStringList ids;
    ids.reserve(rows);
    for (int i = 0; i < rows; ++i) ids.append(fileRowName(i));
    test::setChildren(account_->rootElement, ids);
    accounts_.list = {account_};
    browser_ = std::make_unique<ViewController>(accounts_);
    browser_->resize(400, 600);
  }
  ~ManyRowsOutline() {
    browser_.reset();
    accounts_.list.clear();
  }
  ManyRowsOutline(const ManyRowsOutline&) = delete;
  ManyRowsOutline& operator=(const ManyRowsOutline&) = delete;

  // Lists the rows below the account's row, expanded; whether every row is there.
  bool listRows() {
    browser_->reload();
    browser_->outline().expand(browser_->model().index(0, 0));
    return browser_->model().rowCount(browser_->model().index(0, 0)) == rows_;
  }

  AppContext& context() { return *context_; }
  Scheduler& scheduler() { return context_->scheduler(); }
  ViewController& browser() { return *browser_; }
  FileOutlineView& view() { return browser_->outline(); }

 private:
  int rows_;
  std::unique_ptr<AppContext> context_;
  test::FakeAccountSource accounts_;
  std::shared_ptr<test::TestAccount> account_;
  std::unique_ptr<ViewController> browser_;
};

}  // namespace pelmora::bench
