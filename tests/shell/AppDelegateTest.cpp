#include "shell/AppDelegate.h"

#include "support/ContextTest.h"

#include <gtest/gtest.h>

#include <QMainWindow>

using namespace pelmora;

namespace {

class AppDelegateTest : public test::ContextTest {};

TEST_F(AppDelegateTest, StartsWithItsWindowShownAndQuitsCleanly) {
  auto delegate = std::make_unique<AppDelegate>(context());
  delegate->applicationDidFinishLaunching();
  ASSERT_NE(delegate->mainWindow(), nullptr);
  EXPECT_TRUE(delegate->mainWindow()->isVisible());
  EXPECT_EQ(delegate->mainWindow()->windowTitle(), QStringLiteral("Pelmora"));
  delegate.reset();
}

}  // namespace
