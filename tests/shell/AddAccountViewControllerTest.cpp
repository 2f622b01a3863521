/*
 * Clicks the buttons of the Add Account view and looks at what is then shown, stored and started.
 * The first tests cover the welcome and the local folder with a plain context. The cloud tests put
 * a RecordingSignIns for each service into the account service and a RecordingAlerts into the
 * context, so that a click can be followed from the view through the alert to startAuthorization.
 */
#include "shell/AddAccountViewController.h"

#include "browser/MainWindow.h"
#include "elements/AccountService.h"
#include "elements/Alerts.h"
#include "elements/Defaults.h"
#include "elements/DriveSignIn.h"
#include "elements/DropboxSignIn.h"
#include "platform/UserDefaults.h"
#include "support/RecordingAlerts.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QUrl>
#include <QUuid>

#include <optional>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class AddAccountViewControllerTest : public test::UiContextTest {};

TEST_F(AddAccountViewControllerTest, OnlyTheFirstViewOfTheFirstRunWelcomes) {
  context().isFirstLaunch = true;
  AddAccountViewController first(context(), {});
  EXPECT_FALSE(first.welcomeView()->isHidden());
  EXPECT_TRUE(first.settingsButton()->isHidden()) << "the welcome has no gear";
  // The constructor itself clears the flag, as nothing else ran since it was set; that is why the
  // second view finds it spent.
  EXPECT_FALSE(context().isFirstLaunch);

  // After the only account was removed again in the same run.
  AddAccountViewController second(context(), {});
  EXPECT_TRUE(second.welcomeView()->isHidden());
  EXPECT_FALSE(second.localFolderButton()->isHidden());
  EXPECT_FALSE(second.settingsButton()->isHidden());
}

TEST_F(AddAccountViewControllerTest, LocalFolderAsksForAFolderAndStoresNoMode) {
  int asked = 0;
  AddAccountViewController view(context(), [&] { ++asked; });
  view.localFolderButton()->click();
  EXPECT_EQ(asked, 1);
  // The key must stay absent here, whereas a cloud choice stores 2 under it.
  EXPECT_FALSE(userDefaults().contains(QStringLiteral("appType")));
}

}  // namespace

namespace {

// The two cloud sign-ins, recording how they are started.
class RecordingSignIns final : public DriveSignIn, public DropboxSignIn {
 public:
  // Completes at once with null, so a restore does not stay pending.
  void restore(const AccountConfig&, OnceCallback<void(std::shared_ptr<Account>)> completion) override {
    completion(nullptr);
  }
  // One class plays both sign-ins; the dropbox flag decides which name is noted.
  void startAuthorization() override { started << (dropbox ? u"dropbox"_s : u"drive"_s); }
  QString redirectUri() const override { return {}; }
  void resumeAuthorization(const QUrl&) override {}
  void removeAuthorization(const QUuid&) override {}
  // True from the first setUpClient on, so a caller that checks it first sets the client up once.
  bool dropboxInitialized() const override { return setUps > 0; }
  void setUpClient() override { ++setUps; }
  void removeToken(const QString&) override {}
  void handleRedirect(const QUrl&) override {}

  bool dropbox = false;
  int setUps = 0;
  QStringList started;
};

class AddAccountCloudTest : public test::UiContextTest {
 protected:
  AddAccountCloudTest() {
    auto drive = std::make_unique<RecordingSignIns>();
    auto dropbox = std::make_unique<RecordingSignIns>();
    dropbox->dropbox = true;
    // The service takes ownership below; the raw pointers are kept to read the records and are
    // valid only while the service holds these objects.
    driveSignIn = drive.get();
    dropboxSignIn = dropbox.get();
    context().accountService().setDriveSignIn(std::move(drive));
    context().accountService().setDropboxSignIn(std::move(dropbox));
    context().setAlerts(&alerts);
    // A modal alert is answered with this button, which lets the Google Drive choice go on to its
    // sign-in.
    alerts.modalAnswer = Alerts::secondButton;  // "Continue"
  }
  // alerts is destroyed before the base class, so the context has to drop its pointer first.
  ~AddAccountCloudTest() override { context().setAlerts(nullptr); }

  test::RecordingAlerts alerts;
  RecordingSignIns* driveSignIn = nullptr;
  RecordingSignIns* dropboxSignIn = nullptr;
};

TEST_F(AddAccountCloudTest, TheGoogleDriveChoiceShowsOnlyWhenTheSettingIsTrue) {
  // An unset setting counts as false: value_or(false) expects the choice hidden in the first two
  // rounds and shown in the third.
  for (const std::optional<bool> shown : {std::optional<bool>(), std::optional<bool>(false), std::optional(true)}) {
    context().defaults().showGoogleDrive.setEnabled(shown);
    AddAccountViewController view(context(), {});
    EXPECT_EQ(view.googleDriveView()->isHidden(), !shown.value_or(false));
    EXPECT_FALSE(view.dropboxButton()->isHidden());
  }
}

// Both cloud choices open the free window from now on and take the window off the top; Google Drive
// tells of its retirement before its sign-in, Dropbox sets its client up once however often it is chosen.
TEST_F(AddAccountCloudTest, CloudChoicesStoreTheFreeWindowAndStartTheirSignIn) {
  context().defaults().showGoogleDrive.setEnabled(true);
  MainWindow window(context().userDefaults());
  window.setStaysOnTop(true);
  auto* view = new AddAccountViewController(context(), {});
  // The window owns the view from here on and deletes it.
  view->setParent(&window);

  view->googleDriveButton()->click();
  EXPECT_EQ(userDefaults().integer(u"appType"_s), 2);
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(alerts.shown.size(), 1);
  // value(0) gives an empty string when no alert came, so the check fails without reading out of
  // range.
  EXPECT_TRUE(alerts.shown.value(0).startsWith(u"Google Drive integration in Pelmora is being sunset"_s));
  EXPECT_EQ(driveSignIn->started, QStringList{u"drive"_s});

  // Both effects of the first choice are undone, so that the Dropbox clicks have to bring them
  // about anew.
  userDefaults().remove(u"appType"_s);
  window.setStaysOnTop(true);
  view->dropboxButton()->click();
  view->dropboxButton()->click();
  EXPECT_EQ(userDefaults().integer(u"appType"_s), 2);
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Two clicks give one set-up but two sign-ins, and the alert count below stays at the one from
  // Google Drive.
  EXPECT_EQ(dropboxSignIn->setUps, 1);
  EXPECT_EQ(dropboxSignIn->started, QStringList({u"dropbox"_s, u"dropbox"_s}));
  EXPECT_EQ(alerts.shown.size(), 1);
}

}  // namespace
