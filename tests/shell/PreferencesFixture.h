#pragma once

// The world of the preferences window: the application delegate with one account, the other programs'
// events and the desktop's hot keys replaced, started in the mode the test stores.
#include "browser/AppUI.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "desktop/HotKey.h"
#include "shell/AccountsPort.h"
#include "shell/AppDelegate.h"
#include "support/FakeModeHost.h"
#include "support/UiContextTest.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QString>

#include <map>
#include <vector>

namespace pelmora::test {

// Accounts that are all loaded, `count` of them (one unless told).
class LoadedAccounts final : public AccountsPort {
 public:
  explicit LoadedAccounts(int count = 1) : count_(count) {}
  int accountCount() const override { return count_; }
  bool accountsInitializing() const override { return false; }
  bool defaultsRead() const override { return true; }
  bool hasSingleCloudAccount() const override { return false; }
  void loadAccounts(std::function<void()> done) override {
    if (done) done();
  }
  void addLocalFolder(const std::filesystem::path&) override {}
  void appVisibilityChanged(AppVisibility, AppVisibility) override {}

 private:
  int count_;
};

// Keeps what was grabbed and released, and the handlers of the grabs still held.
class RecordingHotKeyService final : public HotKeyService {
 public:
  int grab(KeyCombination combination, Handler handler) override {
    grabbed.push_back(combination);
    held.emplace(++lastId, std::move(handler));
    return lastId;
  }
  void release(int id) override {
    released.push_back(id);
    held.erase(id);
  }

  std::vector<KeyCombination> grabbed;
  std::vector<int> released;
  std::map<int, Handler> held;
  int lastId = 0;
};

class PreferencesFixture : public UiContextTest {
 protected:
  PreferencesFixture() {
    delegate->setAccounts(&accounts);
    delegate->setGlobalEventSource(std::make_unique<FakeGlobalEventSource>());
    auto service = std::make_unique<RecordingHotKeyService>();
    hotKeys = service.get();
    delegate->setHotKeyService(std::move(service));
  }

  void TearDown() override {
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UiContextTest::TearDown();
  }

  // Starts the program in mode 1 (the tray window) or 2 (the free window).
  void start(int mode) {
    userDefaults().setInteger(QStringLiteral("appType"), mode);
    delegate->applicationDidFinishLaunching();
    advance(0);
  }
  MainWindow* browserWindow() const { return delegate->appUI()->windowController()->window(); }

  LoadedAccounts accounts;
  RecordingHotKeyService* hotKeys = nullptr;
  std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(context());
};

}  // namespace pelmora::test
