// The window side that the application delegate hands to the core for the life of the program: the
// name-conflict prompt and the Get Info windows, beside the alerts.
#include "shell/AppDelegate.h"

#include "elements/FileElement.h"
#include "elements/ReplacePrompt.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

// Hidden windows are in Qt's list too, so a result says that the window exists, not that it shows;
// the test checks visibility on its own. Null when no window bears the name.
QWidget* topLevel(const QString& name) {
  const QList<QWidget*> windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows)
    if (window->objectName() == name) return window;
  return nullptr;
}

class AppDelegateWindowSideTest : public UiContextTest {};

TEST_F(AppDelegateWindowSideTest, TheCoresPromptsAndGetInfoOpenWindowsWhileTheDelegateLives) {
  auto delegate = std::make_unique<AppDelegate>(context());
  ASSERT_TRUE(context().alerts());
  ASSERT_TRUE(context().replacePrompt());
  ASSERT_TRUE(context().getInfoWindows());

  int answers = 0;
  context().replacePrompt()->present({QUrl::fromLocalFile(u"/tmp/b.txt"_s)}, true,
                                     [&answers](ReplaceResponse, const QList<QUrl>&) { ++answers; });
  // A QPointer turns null when its widget is destroyed, so the checks made after the delegate is
  // gone never touch a dead window.
  QPointer<QWidget> conflicts(topLevel(u"MasterReplaceWindowController"_s));
  ASSERT_TRUE(conflicts);
  EXPECT_TRUE(conflicts->isVisible());

  auto element = FileElement::make(QUuid(), u"id"_s, u"notes.txt"_s, QString(), false);
  element->showInfo();
  QPointer<QWidget> info(topLevel(u"GetInfoWindowController"_s));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isVisible());
  EXPECT_EQ(info->windowTitle(), u"notes.txt Info"_s);

  delegate.reset();
  // No event loop runs here, so windows released with deleteLater would still exist at the checks
  // below without this.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(context().replacePrompt());
  EXPECT_FALSE(context().getInfoWindows());
  EXPECT_FALSE(conflicts);
  EXPECT_FALSE(info);
  // Taking the window down drops the open question without an answer: the callback must not run.
  EXPECT_EQ(answers, 0);
  // The element outlives the windows, and asking it for its info again must open nothing.
  element->showInfo();
  EXPECT_FALSE(topLevel(u"GetInfoWindowController"_s));
}

}  // namespace
}  // namespace pelmora::test
