#pragma once

#include "ContextTest.h"
#include "HttpCall.h"
#include "RecordingWorkspace.h"
#include "Spin.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

namespace pelmora::test {

// What every browser sign-in test does: a workspace that records the pages it is asked to open, a browser
// that does what the user would, and the loop run until the sign-in got somewhere. The manual clock's zero
// stands at kEpoch on the wall clock the tokens expire by.
class BrowserSignInFixture : public ContextTest {
 protected:
  static constexpr qint64 kEpoch = 1765500000000;

  BrowserSignInFixture() { context().setWorkspace(&workspace); }
  ~BrowserSignInFixture() override { context().setWorkspace(nullptr); }

  qint64 wallClock() { return kEpoch + scheduler().now().count(); }
  QUrlQuery pageQuery() const { return QUrlQuery(workspace.openedUrls.back()); }
  // Runs the main queue and the sockets until `done` holds.
  bool settle(const std::function<bool()>& done) {
    return spinUntil([&] {
      advance(0);
      return done();
    });
  }
  // The user's part in the browser: the page answers with the redirect to us, which the browser follows.
  void approveInBrowser() {
    ASSERT_FALSE(workspace.openedUrls.empty());
    HttpCall browser;
    const HttpAnswer page = browser.send("GET", workspace.openedUrls.back().toString(QUrl::FullyEncoded));
    ASSERT_EQ(page.status, 302) << page.body.toStdString();
    EXPECT_EQ(browser.send("GET", QString::fromUtf8(page.header("Location"))).status, 200);
  }

  RecordingWorkspace workspace;
};

}  // namespace pelmora::test
