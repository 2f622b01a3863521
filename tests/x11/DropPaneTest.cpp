// The drop pane on a real X server: the first pane of a session opens inside the screen wherever the
// setting puts it.
#include "shell/DropPaneWindowController.h"

#include "X11Session.h"
#include "browser/BrowserTestSupport.h"
#include "desktop/EventMonitor.h"
#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "platform/Notifications.h"
#include "shell/AppContext.h"
#include "shell/DropPaneViewController.h"
#include "support/LocalFolderFixture.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

// Runs one pane per case through a start-up sequence and checks that the frame the X server
// reports lies wholly inside the primary screen. The fixture supplies a context with in-memory
// defaults and a manual scheduler clock. Each case sets the location, creates the controller, adds
// accounts, posts the loaded notification, then places and shows the pane. Accounts and context
// are shared between cases, so both the loop and the teardown clear what the previous pane left.
class DropPaneOnX11 : public LocalFolderFixture {
 protected:
  DropPaneOnX11() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  void SetUp() override {
    if (!onX11()) GTEST_SKIP() << "needs an X server";
  }
  void TearDown() override {
    // Deletions queued with deleteLater run here, while the context is still there for those
    // objects' destructors.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    context().accountService().accounts().clear();
    LocalFolderFixture::TearDown();
  }

  // The downcast holds because the constructor hands the base an AppContext.
  AppContext& context() { return static_cast<AppContext&>(LocalFolderFixture::context()); }
};

TEST_F(DropPaneOnX11, TheFirstPaneOfASessionOpensInsideTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The account count varies how much the pane has to show. QRect::right() is left + width - 1, so
  // on a screen 1280 wide starting at 0 the last pointer is at x = 1277, leaving almost no room
  // right of it or below.
  const struct {
    const char* name;
    DropPaneLocation location;
    int accounts;
    QPoint pointer;
  } cases[] = {
      {"top left", DropPaneLocation::TopLeft, 1, QPoint(640, 500)},
      {"centre left", DropPaneLocation::CenterLeft, 3, QPoint(640, 500)},
      {"bottom left, twelve accounts", DropPaneLocation::BottomLeft, 12, QPoint(640, 500)},
      {"top right", DropPaneLocation::TopRight, 1, QPoint(640, 500)},
      {"centre right", DropPaneLocation::CenterRight, 3, QPoint(640, 500)},
      {"bottom right, twelve accounts", DropPaneLocation::BottomRight, 12, QPoint(640, 500)},
      {"under the pointer", DropPaneLocation::Cursor, 3, QPoint(640, 500)},
      {"under the pointer in the bottom right corner", DropPaneLocation::Cursor, 12,
       QPoint(screen.right() - 2, screen.bottom() - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context().accountService().accounts().clear();
    context().defaults().dropPaneLocation.setValue(c.location);
    // As at start-up: the pane is made before the accounts have loaded, and filled as they arrive.
    auto pane = std::make_unique<DropPaneWindowController>(context(), [] { return QList<FileElement::Ptr>{}; });
    pane->viewController().reloadAccountViews();
    for (int i = 0; i < c.accounts; ++i)
      context().accountService().accounts().append(TestAccount::make(u"Account %1"_s.arg(i + 1), Brand::dropbox));
    context().notifications().postNotification(Notification::AccountsLoaded);
    MonitoredEvent dragged;
    dragged.type = EventType::LeftMouseDragged;
    dragged.globalPosition = c.pointer;
    // Placing comes before showing, so the position rests on the size known at this point; the
    // size check below catches a pane that changes size once shown.
    pane->place(&dragged);
    pane->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get(), static_cast<int>(kRealWaitLimit.count())));
    syncWithServer();
    const QRect frame = frameOnScreen(pane.get());
    EXPECT_TRUE(screen.contains(frame)) << "pane at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height();
    EXPECT_EQ(frame.size(), pane->size()) << "placed by another size than it shows with";
    pane.reset();
    // No event loop runs between cases, so deferred deletions are flushed by hand before the next
    // pane is made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace pelmora::test
