#pragma once

#include "platform/BuildSettings.h"
#include "platform/LiveCounter.h"
#include "platform/PlatformContext.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pelmora {

class AccountService;
class Alerts;
class Defaults;
class GetInfoWindows;
class IconService;
class ReplacePrompt;
class TransferTracking;

// A service of one kind of account (the local folders' monitor, a cloud service's state) that the context
// owns without knowing its type. It goes with the context, after the accounts that use it.
class ContextService {
 public:
  virtual ~ContextService() = default;
};

// The model's shared services on top of the platform's: typed settings, the account service, row icons,
// transfer tracking, the row tags and the window-side interfaces the model calls. The services of each
// kind of account hang on it by key.
class CoreContext : public PlatformContext {
 public:
  CoreContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock);
  ~CoreContext() override;

  // The core context made last and still alive.
  static CoreContext& current();
  static bool exists();

  // The typed settings, read from userDefaults() on first use.
  Defaults& defaults();
  // The settings' transfer limit, logging a stored number it had to bring into range.
  int transferLimit();
  // The one store of row icons, made on first use.
  IconService& iconService();
  // The set of active transfers behind the status icon.
  TransferTracking& transferTracking();
  // The owner of all accounts, made on first use. Dropping it drops its accounts: the shell does it before
  // the window goes, tests before they check that nothing is left alive.
  AccountService& accountService();
  void resetAccountService();

  // The service stored under `key` (the address of a constant of its class), or null.
  ContextService* service(const void* key) const;
  // Stores a service under `key`; services go in the reverse order of their adding.
  ContextService& addService(const void* key, std::unique_ptr<ContextService> service);

  // The window side's alerts, name-conflict prompt and Get Info windows; none until the shell (or a test)
  // sets them, and the caller then does without.
  void setAlerts(Alerts* alerts) { alerts_ = alerts; }
  Alerts* alerts() const { return alerts_; }
  void setReplacePrompt(ReplacePrompt* prompt) { replacePrompt_ = prompt; }
  ReplacePrompt* replacePrompt() const { return replacePrompt_; }
  void setGetInfoWindows(GetInfoWindows* windows) { getInfoWindows_ = windows; }
  GetInfoWindows* getInfoWindows() const { return getInfoWindows_; }

  // The next row tag: 1 first, and after Int.max − 1 comes 0.
  int nextTag();
  // Tests start the counter elsewhere to see it wrap.
  void setNextTag(int next) { nextTag_ = next; }

  // The next transfer status id: 1 first, and after Int64.max − 1 comes 0.
  qint64 nextTransferId();
  void setNextTransferId(qint64 next) { nextTransferId_ = next; }

  // The product's web site as a host name, which the Google Drive notices name; empty while the build names
  // none, and the notices then leave it out.
  QString productSite = BuildSettings::productSite();

  LiveCounter& liveElements() { return liveElements_; }
  LiveCounter& liveAccounts() { return liveAccounts_; }

 private:
  std::unique_ptr<IconService> iconService_;
  std::unique_ptr<TransferTracking> transferTracking_;
  std::vector<std::pair<const void*, std::unique_ptr<ContextService>>> services_;
  Alerts* alerts_ = nullptr;
  ReplacePrompt* replacePrompt_ = nullptr;
  GetInfoWindows* getInfoWindows_ = nullptr;
  int nextTag_ = 1;
  qint64 nextTransferId_ = 1;
  LiveCounter liveElements_;
  LiveCounter liveAccounts_;
  CoreContext* previous_ = nullptr;
  std::once_flag settingsOnce_;
  std::unique_ptr<Defaults> settings_;
  // Last, so that the accounts go before the services they use.
  std::unique_ptr<AccountService> accountService_;
};

}  // namespace pelmora
