// The program's other windows under a real window manager (openbox): the conflict window and the
// preferences open over the window they belong to, and stay above it.
#include "X11Session.h"
#include "desktop/AlertUtil.h"
#include "elements/ReplacePrompt.h"
#include "shell/PreferencesFixture.h"
#include "shell/PrefsWindowController.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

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

// The windows the window manager manages, from the bottom of the stack to its top.
std::vector<xcb_window_t> stackingOrder() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const QByteArray name = "_NET_CLIENT_LIST_STACKING";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
  if (atom == nullptr) return {};
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  std::free(atom);
  std::vector<xcb_window_t> windows;
  if (reply != nullptr) {
    const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    windows.assign(first, first + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return windows;
}

// Whether the window manager stacks `upper` above `lower`.
bool stackedAbove(QWidget* upper, QWidget* lower) {
  const std::vector<xcb_window_t> order = stackingOrder();
  const auto up = std::find(order.begin(), order.end(), nativeWindow(upper));
  const auto low = std::find(order.begin(), order.end(), nativeWindow(lower));
  return up != order.end() && low != order.end() && up > low;
}

QWidget* shownDialog() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() &&
        (qobject_cast<QFileDialog*>(window) != nullptr || window->objectName() == u"AlertDialog"_s))
      return window;
  return nullptr;
}

// The tray window stays on top of every other window; what it opens shows above it, or the user sees
// nothing happen.
TEST_F(DialogPlacementOnX11, DialogsOpenedFromTheTrayWindowShowAboveIt) {
  // No accounts: the Local Folder chooser of the empty tray window is a dialog of its own.
  LoadedAccounts none(0);
  const struct {
    const char* name;
    bool accounts;
    std::function<void(QWidget*)> open;
  } cases[] = {
      {"the Local Folder chooser", true, [this](QWidget*) { delegate->addLocal(); }},
      {"the Local Folder chooser without accounts", false, [this](QWidget*) { delegate->addLocal(); }},
      {"an alert on the window", true,
       [](QWidget* window) { AlertUtil::oneButtonDialog(window, u"Title"_s, u"Text"_s, u"OK"_s); }},
  };
  start(1);
  MainWindow* window = browserWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->setAccounts(c.accounts ? static_cast<AccountsPort*>(&accounts) : &none);
    delegate->appUI()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, static_cast<int>(kRealWaitLimit.count())));
    bool checked = false;
    // The chooser without accounts runs its own event loop: it is looked at from inside that.
    QTimer::singleShot(0, [&] {
      QWidget* dialog = nullptr;
      const bool shown = spinUntil([&] { return (dialog = shownDialog()) != nullptr; });
      EXPECT_TRUE(shown);
      if (!shown) return;
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, static_cast<int>(kRealWaitLimit.count())));
      const bool above = spinUntil(
          [&] {
            syncWithServer();
            return stackedAbove(dialog, window);
          },
          std::chrono::seconds(5));
      EXPECT_TRUE(above) << "the dialog is under the tray window";
      checked = true;
      // An alert with one button does not take Escape: it is ended the way its button ends it.
      if (auto* closing = qobject_cast<QDialog*>(dialog))
        closing->done(QDialog::Rejected);
      else
        dialog->close();
    });
    c.open(window);
    ASSERT_TRUE(spinUntil([&] { return checked && shownDialog() == nullptr; }));
  }
  delegate->setAccounts(&accounts);
}

}  // namespace
}  // namespace pelmora::test
