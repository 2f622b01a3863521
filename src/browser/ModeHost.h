#pragma once

#include "browser/AppVisibility.h"

#include <QList>

#include <functional>
#include <memory>

class QAction;
class QObject;
class QWidget;

namespace pelmora {

class BrowserContext;
class BrowserContent;
class DragPasteboard;
class GlobalEventSource;

// What the window modes need of the application around them: the account service's state, the browser
// and Add Account views to show, and the application's own operations. The application delegate
// implements it; tests use a double.
class ModeHost {
 public:
  virtual ~ModeHost() = default;

  virtual BrowserContext& context() = 0;
  virtual GlobalEventSource& globalEvents() = 0;
  // Other programs' drags; none where the desktop cannot tell them.
  virtual DragPasteboard* dragPasteboard() { return nullptr; }

  virtual int accountCount() const = 0;
  // Stored accounts are still being restored.
  virtual bool accountsInitializing() const = 0;
  // The stored account list has been read (it may have held none).
  virtual bool accountsDefaultsRead() const = 0;
  virtual bool hasSingleCloudAccount() const = 0;
  // Restores the stored accounts, then calls `done`.
  virtual void loadAccounts(std::function<void()> done) = 0;

  virtual std::unique_ptr<BrowserContent> makeBrowser() = 0;
  virtual std::unique_ptr<QWidget> makeAddAccountView() = 0;

  // Switches the window mode (1 the menu-bar window, 2 the free window).
  virtual void setAppType(int mode) = 0;
  // Tells the accounts a new visibility when it differs from the last one.
  virtual void changeVisibility(AppVisibility visibility) = 0;
  // The items that add an account, made anew at each call, parented to `parent`.
  virtual QList<QAction*> addAccountMenuItems(QObject* parent) = 0;
  virtual void quit() = 0;
  // Ends any open menu; the modes call it when the window changes under it.
  virtual void dismissMenuTracking() {}
};

}  // namespace pelmora
