// The program's other windows under a real window manager (openbox): the conflict window and the
// preferences open over the window they belong to, and stay above it.
#include "X11Session.h"
#include "elements/ReplacePrompt.h"
#include "shell/PreferencesFixture.h"
#include "shell/PrefsWindowController.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

class DialogPlacementOnX11 : public PreferencesFixture {
 protected:
  void SetUp() override {
    if (!onX11()) GTEST_SKIP() << "needs an X server";
    StartupHooks hooks;
    hooks.showPreferences = [this](int tab, bool keepTab) {
      if (!preferences) preferences = std::make_unique<PrefsWindowController>(context(), *delegate);
      preferences->showPreferencesTab(tab, keepTab);
    };
    delegate->setStartupHooks(std::move(hooks));
  }
  void TearDown() override {
    preferences.reset();
    PreferencesFixture::TearDown();
  }

  static QWidget* topLevel(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == name && window->isVisible()) return window;
    return nullptr;
  }

  std::unique_ptr<PrefsWindowController> preferences;
};

TEST_F(DialogPlacementOnX11, TheConflictWindowAndThePreferencesOpenOverTheFreeWindow) {
  start(2);
  MainWindow* window = browserWindow();
  // Away from the middle of the screen and from its corners.
  window->setGeometry(720, 460, 460, 420);
  delegate->appUI()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, static_cast<int>(kRealWaitLimit.count())));
  syncWithServer();
  const QRect owner = frameOnScreen(window);

  const struct {
    const char* name;
    std::function<void()> open;
  } cases[] = {
      {"MasterReplaceWindowController",
       [this] {
         context().replacePrompt()->present({QUrl::fromLocalFile(u"/tmp/b.txt"_s)}, false,
                                            [](ReplaceResponse, const QList<QUrl>&) {});
       }},
      {"PrefsWindowController", [this] { delegate->showPreferencesTab(0, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = topLevel(QString::fromLatin1(c.name))) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, static_cast<int>(kRealWaitLimit.count())));
    // The window manager may still be placing it when it first shows.
    QRect frame;
    const bool over = spinUntil(
        [&] {
          syncWithServer();
          frame = frameOnScreen(dialog);
          return (frame.center() - owner.center()).manhattanLength() <= 40;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(over) << "opened at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                      << ", the window is at " << owner.x() << "," << owner.y() << " " << owner.width() << "x"
                      << owner.height();
    EXPECT_EQ(transientFor(dialog), nativeWindow(window));
    dialog->close();
  }
}

}  // namespace
}  // namespace pelmora::test
