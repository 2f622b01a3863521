#include "shell/AddAccountViewController.h"

#include "platform/UserDefaults.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QPushButton>

using namespace pelmora;

namespace {

class AddAccountViewControllerTest : public test::UiContextTest {};

TEST_F(AddAccountViewControllerTest, OnlyTheFirstViewOfTheFirstRunWelcomes) {
  context().isFirstLaunch = true;
  AddAccountViewController first(context(), {});
  EXPECT_FALSE(first.welcomeView()->isHidden());
  EXPECT_FALSE(context().isFirstLaunch);

  // After the only account was removed again in the same run.
  AddAccountViewController second(context(), {});
  EXPECT_TRUE(second.welcomeView()->isHidden());
  EXPECT_FALSE(second.localFolderButton()->isHidden());
}

TEST_F(AddAccountViewControllerTest, LocalFolderAsksForAFolderAndStoresNoMode) {
  int asked = 0;
  AddAccountViewController view(context(), [&] { ++asked; });
  view.localFolderButton()->click();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(userDefaults().contains(QStringLiteral("appType")));
}

}  // namespace
