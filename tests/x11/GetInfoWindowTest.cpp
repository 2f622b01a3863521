// Get Info windows under a real window manager (openbox) on a 1280 by 1024 screen: window after window
// opens inside the work area, frame and all, and never on the place of the one before it; a name without a
// place to break does not make its window wider than the work area.
#include "X11Session.h"
#include "elements/FileElement.h"
#include "shell/GetInfoWindowController.h"
#include "shell/WindowGetInfoWindows.h"
#include "support/Spin.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <vector>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class GetInfoWindowOnX11 : public test::UiContextTest {
 protected:
  void SetUp() override {
    if (!test::onX11()) GTEST_SKIP() << "needs an X server";
    context().setGetInfoWindows(&windows);
  }
  void TearDown() override {
    elements.clear();
    context().setGetInfoWindows(nullptr);
    UiContextTest::TearDown();
  }

  GetInfoWindowController* show(const QString& name) {
    elements.push_back(
        FileElement::make(QUuid(), u"id-"_s + name, name, QString(), false, std::nullopt, std::nullopt, 1234));
    elements.back()->showInfo();
    GetInfoWindowController* window = windows.windows().isEmpty() ? nullptr : windows.windows().constLast();
    if (window == nullptr || !QTest::qWaitForWindowExposed(window, static_cast<int>(test::kRealWaitLimit.count())))
      return nullptr;
    return window;
  }
  // Where the window manager has put the frame, once it has stopped moving it.
  static QRect settledFrame(QWidget* window) {
    QRect last;
    int same = 0;
    test::spinUntil([&] {
      test::syncWithServer();
      const QRect now = test::frameOnScreen(window);
      same = now == last ? same + 1 : 0;
      last = now;
      return same >= 5;
    });
    return last;
  }

  WindowGetInfoWindows windows;
  std::vector<FileElement::Ptr> elements;
};

TEST_F(GetInfoWindowOnX11, LaterWindowsGoBesideTheLastInsideTheWorkArea) {
  const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
  QRect previous;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    GetInfoWindowController* window = show(u"report %1.txt"_s.arg(i));
    ASSERT_NE(window, nullptr);
    const QRect frame = settledFrame(window);
    EXPECT_TRUE(workArea.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height() << " in " << workArea.width() << "x" << workArea.height();
    if (i > 0) {
      EXPECT_NE(frame.topLeft(), previous.topLeft()) << "not on the place of the one before";
    }
    previous = frame;
  }
}

TEST_F(GetInfoWindowOnX11, ANameWithoutSpacesDoesNotWidenTheWindowPastTheWorkArea) {
  const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
  GetInfoWindowController* window = show(QString(400, u'x') + u".txt"_s);
  ASSERT_NE(window, nullptr);
  const QRect frame = settledFrame(window);
  EXPECT_LE(frame.width(), workArea.width());
  EXPECT_TRUE(workArea.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height();
}

}  // namespace
