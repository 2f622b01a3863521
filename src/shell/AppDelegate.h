#pragma once

#include "browser/ModeHost.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace pelmora {

class AccountsPort;
class AppContext;
class AppUI;
class GlobalHotKey;
class HotKeyService;
class WindowAlerts;

// Owns the window mode in force and switches between the two; answers what the modes ask of the
// application.
class AppDelegate final : public QObject, public ModeHost {
  Q_OBJECT

 public:
  using BrowserFactory = std::function<std::unique_ptr<BrowserContent>()>;
  using ViewFactory = std::function<std::unique_ptr<QWidget>()>;

  explicit AppDelegate(AppContext& context, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The pieces the modes work with. Left unset, the desktop's own are used (X11 where it runs) and the
  // windows show empty stand-ins for the browser and the Add Account view.
  void setAccounts(AccountsPort* accounts) { accounts_ = accounts; }
  void setGlobalEventSource(std::unique_ptr<GlobalEventSource> source);
  void setHotKeyService(std::unique_ptr<HotKeyService> service);
  void setBrowserFactory(BrowserFactory factory) { browserFactory_ = std::move(factory); }
  void setAddAccountViewFactory(ViewFactory factory) { addAccountViewFactory_ = std::move(factory); }

  // Starts in the mode stored in "appType" (1 the menu-bar window, anything else the free window), ties
  // the status icon to the transfers and the mode to the account notifications, and registers the hot key
  // when "hotkeyEnabled" is set.
  void applicationDidFinishLaunching();

  // The program was started again without files: shows the window. Always answers true.
  bool applicationShouldHandleReopen();
  // Files opened with the program (given on its command line, or by a later start).
  void openFiles(const QStringList& paths);

  AppUI* appUI() const { return appUI_.get(); }
  AppVisibility appVisibility() const { return appVisibility_; }

  // The hot key's action: toggles the window, passing the key event's time.
  void toggleAppUI(quint32 eventTime = 0);
  // While a sheet of ours is open over the menu-bar window its monitors rest.
  void stopEventMonitors();
  void startEventMonitors();
  // Asks for a folder and adds it as a local account: a dialog of its own in the menu-bar mode without
  // accounts (the window then shows the new account), else a sheet on the browser window.
  void addLocal();

  // ModeHost
  AppContext& context() override { return context_; }
  GlobalEventSource& globalEvents() override;
  int accountCount() const override;
  bool accountsInitializing() const override;
  bool accountsDefaultsRead() const override;
  bool hasSingleCloudAccount() const override;
  void loadAccounts(std::function<void()> done) override;
  std::unique_ptr<BrowserContent> makeBrowser() override;
  std::unique_ptr<QWidget> makeAddAccountView() override;
  void setAppType(int mode) override;
  void changeVisibility(AppVisibility visibility) override;
  QList<QAction*> addAccountMenuItems(QObject* parent) override;
  void quit() override;

 private:
  void installAppUI(std::unique_ptr<AppUI> appUI);
  QWidget* browserWindow() const;

  AppContext& context_;
  // The alerts of the core, shown by the window side; set into the context for the process's life.
  std::unique_ptr<WindowAlerts> alerts_;
  AccountsPort* accounts_ = nullptr;
  std::unique_ptr<GlobalEventSource> globalEvents_;
  std::unique_ptr<HotKeyService> hotKeyService_;
  std::unique_ptr<GlobalHotKey> hotKey_;
  BrowserFactory browserFactory_;
  ViewFactory addAccountViewFactory_;
  std::unique_ptr<AppUI> appUI_;
  AppVisibility appVisibility_ = AppVisibility::closed;
  // The folder dialog while it is open.
  QPointer<QWidget> folderDialog_;
};

}  // namespace pelmora
