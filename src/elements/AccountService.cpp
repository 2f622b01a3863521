/*
 * Keeps the list of accounts and carries them through loading, failing, retrying, adding and
 * removing. Stored records become accounts, local folders at once and cloud accounts through their
 * sign-in; one that cannot be restored becomes a placeholder row with the same uuid and config,
 * which a later retry replaces in place. accounts_ holds the order of the rows and accountsById_
 * the same accounts by uuid, so both have to change together. Sign-in answers may come late and
 * check lifetime_ through a weak_ptr before they touch the service. Adding a row does not store
 * the list; saveAccounts() does.
 */
#include "AccountService.h"

#include "AccountElement.h"
#include "AccountStorage.h"
#include "Alerts.h"
#include "DriveSignIn.h"
#include "DropboxSignIn.h"
#include "FileElement.h"
#include "GoogleDriveSunsetNotice.h"
#include "UninitializedAccount.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/LocalFolderKind.h"
#include "platform/FolderBookmark.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

const QString accountsKey = u"accounts"_s;

// Bookmark keys and keychain items are built from this text, so another form would leave the
// stored entries unfound.
QString uuidText(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

// Null for a null pointer as well as for an account of another type, so the result of a lookup can
// be passed in unchecked.
std::shared_ptr<UninitializedAccount> asPlaceholder(const std::shared_ptr<Account>& account) {
  return std::dynamic_pointer_cast<UninitializedAccount>(account);
}

bool isFailedPlaceholder(const std::shared_ptr<Account>& account) {
  const auto placeholder = asPlaceholder(account);
  return placeholder && placeholder->phase == AccountLoadingPhase::error;
}

// Trying again without the user would only send the refused sign-in again.
bool retriedByItself(const std::shared_ptr<Account>& account) {
  const auto placeholder = asPlaceholder(account);
  return placeholder && placeholder->phase == AccountLoadingPhase::error &&
         placeholder->failure.cause != UninitializedAccount::Cause::signInRefused;
}

std::shared_ptr<UninitializedAccount> failed(const AccountConfig& config) {
  // A local folder that cannot be found keeps its folder's name.
  QString name;
  CoreContext& context = CoreContext::current();
  if (const LocalFolderKind* local = LocalFolderKind::of(context); local && config.brand == Brand::macOS)
    if (const auto stored = context.userDefaults().string(AccountService::bookmarkKey(config.uuid)))
      if (const auto bookmark = FolderBookmark::decode(*stored)) name = local->displayName(bookmark->path);
  return UninitializedAccount::make(config, AccountLoadingPhase::error, name);
}

// The account of a local folder, or a placeholder where no local-folder service is installed.
std::shared_ptr<Account> makeLocal(const AccountConfig& config, const fs::path& folder) {
  if (const LocalFolderKind* local = LocalFolderKind::of(CoreContext::current())) return local->make(config, folder);
  return failed(config);
}

// Two paths name the same folder once links and "." or ".." steps are resolved.
bool sameFolder(const fs::path& a, const fs::path& b) {
  // weakly_canonical also takes paths whose last parts do not exist. When it reports an error, the
  // paths are compared by their text alone: /data/./a and /data/b/../a both become /data/a.
  std::error_code error;
  const fs::path first = fs::weakly_canonical(a, error);
  if (error) return a.lexically_normal() == b.lexically_normal();
  const fs::path second = fs::weakly_canonical(b, error);
  if (error) return a.lexically_normal() == b.lexically_normal();
  return first == second;
}

// Only the removed account's own token goes: the accounts shown as "Unable to access" keep theirs and can
// still come back. One user signed in twice shares one token, which stays while either is listed.
void removeDropboxToken(const AccountService::AccountList& accounts, DropboxSignIn* signIn, const Account& removed) {
  if (!signIn || !removed.altId || removed.altId->isEmpty()) return;
  // The removed account is still in the list at this point, so its own uuid is left out; otherwise
  // it would count as a user of its token, which would then never go.
  const bool stillUsed = std::any_of(accounts.cbegin(), accounts.cend(), [&removed](const auto& account) {
    return account->uuid != removed.uuid && account->brand == Brand::dropbox && account->altId == removed.altId;
  });
  if (!stillUsed) signIn->removeToken(*removed.altId);
}

}  // namespace

// One run of the loader: it finishes when every stored record has been handled.
struct AccountService::Load {
  qsizetype total = 0;
  qsizetype done = 0;
  std::function<void()> completion;
};

AccountService::AccountService(CoreContext& context) : context_(context) {
  QObject::connect(&context_.notifications(), &Notifications::reachability, &observer_, [this] {
    if (context_.isReachable) retryFailedAccounts();
  });
}

AccountService::~AccountService() {
  // The accounts stop watching their folders before the watcher goes.
  for (const auto& account : std::as_const(accounts_)) account->deactivate();
}

AccountService& AccountService::shared() { return CoreContext::current().accountService(); }

QString AccountService::bookmarkKey(const QUuid& uuid) { return u"bookmark-"_s + uuidText(uuid); }

// Gives none when no bookmark is stored, when its text does not decode or when it does not
// resolve. The call can also write: a bookmark that resolves to something different is stored
// again.
std::optional<fs::path> AccountService::bookmarkUrl(const QUuid& uuid) {
  const std::optional<QString> stored = CoreContext::current().userDefaults().string(bookmarkKey(uuid));
  if (!stored) return std::nullopt;
  const auto bookmark = FolderBookmark::decode(*stored);
  if (!bookmark) return std::nullopt;
  auto resolved = bookmark->resolve();
  if (!resolved) {
    qCDebug(lcElements) << "Bookmark of" << uuid << "does not resolve:" << resolved.error().description;
    return std::nullopt;
  }
  // Found renamed, or another folder now at its path: that is the folder from now on.
  if (*resolved != *bookmark) CoreContext::current().userDefaults().setString(bookmarkKey(uuid), resolved->encode());
  return resolved->path;
}

QString AccountService::keychainItemPrefix() {
  const QString bundle = QStringLiteral(PELMORA_BUNDLE_ID);
  return (bundle.isEmpty() ? u"Pelmora"_s : bundle) + u".drive.auth."_s;
}

QString AccountService::driveKeychainItem(const QUuid& uuid) { return keychainItemPrefix() + uuidText(uuid); }

int AccountService::retryDelay() {
  // Read once and kept, so a later change of the setting does not reach this service. Values below
  // 1 become 5 seconds and large ones a day: 0 gives 5 and 100000 gives 86400. The upper limit
  // also keeps the cast to int and the shift in retryLater() in range.
  if (!retryDelay_) {
    const qint64 stored = context_.defaults().loadFavoriteDelay.value();
    retryDelay_ = stored < 1 ? 5 : static_cast<int>(std::min<qint64>(stored, 24 * 60 * 60));
  }
  return *retryDelay_;
}

void AccountService::setDriveSignIn(std::unique_ptr<DriveSignIn> signIn) { driveSignIn_ = std::move(signIn); }

void AccountService::setDropboxSignIn(std::unique_ptr<DropboxSignIn> signIn) { dropboxSignIn_ = std::move(signIn); }

// Loading.

void AccountService::loadAccounts(std::function<void()> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  initializeAccounts([this, alive = std::weak_ptr<int>(lifetime_), completion = std::move(completion)] {
    if (completion) completion();
    // The completion may have ended the service, so this is asked before a member is read.
    if (alive.expired() || firstRetryScheduled_) return;
    // One first retry pass per run: a second load (the window's and the start-up's) adds no second one.
    if (!std::any_of(accounts_.cbegin(), accounts_.cend(), retriedByItself)) return;
    firstRetryScheduled_ = true;
    firstRetry_ = context_.scheduler().after(std::chrono::seconds(retryDelay()), [this] { retryFailedAccounts(); });
  });
}

void AccountService::initializeAccounts(std::function<void()> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  defaultsRead = true;
  const AccountStorage storage;
  // Kept at once and said once: until now the accounts would just be missing, and the text was kept only
  // by the next save.
  if (const std::optional<QString> keptKey = storage.keepUnreadable(accountsKey)) {
    const QString where = context_.userDefaults().location();
    context_.log(
        u"The stored account list could not be read; its text was kept under \"%1\" in \"%2\""_s.arg(*keptKey, where));
    // The posted alert takes the context instead of this, so it does not depend on the service
    // still being there.
    CoreContext* context = &context_;
    context_.scheduler().post([context, where, keptKey = *keptKey] {
      if (Alerts* alerts = context->alerts())
        alerts->oneButtonAlert(u"Your accounts could not be read"_s,
                               u"The stored list of accounts could not be read, so no account was restored. Its "
                               u"text was kept under \"%1\" in \"%2\"."_s.arg(keptKey, where),
                               u"OK"_s);
    });
  }
  const auto records = storage.read(accountsKey);
  // With nothing to restore, the load still ends like a full one, completion first and
  // AccountsLoaded after it; no record would be there to call finishRecord().
  if (!records || records->isEmpty()) {
    if (completion) completion();
    context_.notifications().postNotification(Notification::AccountsLoaded);
    return;
  }
  accountsInitializing = true;
  auto load = std::make_shared<Load>();
  // Has to be complete before the loop, because local records finish inside it. With two local
  // folders and one Dropbox account, done reaches 2 during the loop and 3 when the sign-in
  // answers; a total counted up along the way would already match at the first folder.
  load->total = records->size();
  load->completion = std::move(completion);
  for (const AccountDefault& record : *records) loadRecord(record, load);
}

// Has to run exactly once for each record, skipped ones included: a missed call would leave
// accountsInitializing set and AccountsLoaded unsent. The flag is cleared first, so the completion
// already sees loading as over.
void AccountService::finishRecord(const std::shared_ptr<Load>& load) {
  ++load->done;
  if (load->done != load->total) return;
  accountsInitializing = false;
  if (load->completion) load->completion();
  context_.notifications().postNotification(Notification::AccountsLoaded);
}

void AccountService::loadRecord(const AccountDefault& record, const std::shared_ptr<Load>& load) {
  const QUuid uuid = QUuid::fromString(record.uuid);
  const auto brand = brandFromRaw(record.type);
  const auto sort = sortFromRaw(record.sort);
  if (uuid.isNull() || !brand || !sort || *brand == Brand::oneDrive) return finishRecord(load);
  const AccountConfig config{uuid, *brand, *sort, record.open, record.altId};

  if (const auto existing = accountsById_.value(uuid)) {
    // Loaded before in this run: it keeps its place and is announced again.
    addOrReplaceAccount(existing);
    return finishRecord(load);
  }
  if (config.brand == Brand::macOS) {
    // A local record with no bookmark at all is passed over without a row. One whose bookmark is
    // there but leads to no folder gets a failed row, which can be retried.
    if (!context_.userDefaults().contains(bookmarkKey(uuid))) return finishRecord(load);
    if (const auto folder = bookmarkUrl(uuid))
      addOrReplaceAccount(makeLocal(config, *folder));
    else
      addOrReplaceAccount(failed(config));
    return finishRecord(load);
  }
  // A null account means that the row was removed or taken over while the sign-in ran; the record
  // is counted all the same.
  restoreCloud(config, [this, load, alive = std::weak_ptr<int>(lifetime_)](std::shared_ptr<Account> account) {
    if (alive.expired()) return;
    if (account) addOrReplaceAccount(account);
    finishRecord(load);
  });
}

// Builds a cloud account through its sign-in. A placeholder in its loading phase holds the row while the
// sign-in answers, unless a placeholder that waits for the keyring stays and says so meanwhile; the answer is
// dropped (the completion gets null) when that row was removed meanwhile.
void AccountService::restoreCloud(const AccountConfig& config, AccountCallback completion) {
  const bool drive = config.brand == Brand::googleDrive;
  const bool canRestore = drive ? driveSignIn_ != nullptr : dropboxSignIn_ != nullptr && config.altId.has_value();
  if (!canRestore) {
    completion(failed(config));
    return;
  }
  const auto listed = asPlaceholder(accountsById_.value(config.uuid));
  const bool keyringWait = listed && listed->phase == AccountLoadingPhase::error &&
                           listed->failure.cause == UninitializedAccount::Cause::keyringUnavailable;
  if (!keyringWait) addOrReplaceAccount(UninitializedAccount::make(config, AccountLoadingPhase::loading));
  // Entered before restore() is called: if the answer came within that call, a later insert would
  // stay behind and block further retries. It also marks a running restore on a row that waits for
  // the keyring, whose phase stays error and would not show it.
  restoring_.insert(config.uuid);
  auto answer = [this, config, alive = std::weak_ptr<int>(lifetime_),
                 completion = std::move(completion)](std::shared_ptr<Account> account) mutable {
    if (alive.expired()) return;
    restoring_.remove(config.uuid);
    // No placeholder under this uuid means that the row was removed or that another account has
    // taken it over; either wins over this late answer.
    if (!asPlaceholder(accountsById_.value(config.uuid))) {
      completion(nullptr);
      return;
    }
    completion(account ? account : failed(config));
  };
  if (drive)
    driveSignIn_->restore(config, std::move(answer));
  else
    dropboxSignIn_->restore(config, std::move(answer));
}

// Retries.

std::shared_ptr<UninitializedAccount> AccountService::failedPlaceholder(const QUuid& uuid) const {
  const auto listed = accountsById_.value(uuid);
  return isFailedPlaceholder(listed) ? asPlaceholder(listed) : nullptr;
}

void AccountService::retryFailedAccounts() {
  PELMORA_ASSERT_MAIN_THREAD();
  // A copy is walked because retryAccount() can replace rows in accounts_ during the loop. Each
  // uuid is looked up again, since an earlier step may have changed its row.
  const AccountList snapshot = accounts_;
  for (const auto& account : snapshot) {
    const auto placeholder = failedPlaceholder(account->uuid);
    if (!placeholder || !retriedByItself(placeholder)) continue;
    // A retry that fails again gets one more after a delay, unless the sign-in was refused; from
    // there on only an unavailable keyring keeps the chain going.
    retryAccount(placeholder, [this, alive = std::weak_ptr<int>(lifetime_)](std::shared_ptr<Account> result) {
      if (!alive.expired() && retriedByItself(result)) retryLater(result->uuid);
    });
  }
}

// The delay doubles with each attempt: a retryDelay() of 5 gives 5, 10, 20 and 40 seconds for
// attempts 0 to 3, as long as the limit is not reached. That limit is the larger of
// kKeyringRetryCapSecs and retryDelay(), so a long configured delay is not shortened. The shift
// stops at 16, which keeps the value within a qint64 however long the chain runs.
void AccountService::retryLater(const QUuid& uuid, int attempt) {
  // The keyring may come at any time (a session bus started late, a keyring unlocked): it is asked on,
  // less and less often.
  const qint64 delay =
      std::min<qint64>(qint64(retryDelay()) << std::min(attempt, 16), std::max(kKeyringRetryCapSecs, retryDelay()));
  retries_[uuid] = context_.scheduler().after(std::chrono::seconds(delay), [this, uuid, attempt] {
    // Compared by uuid: a failed local retry hands on a new placeholder that is not the listed one.
    const auto placeholder = failedPlaceholder(uuid);
    if (!placeholder || !retriedByItself(placeholder)) return;
    retryAccount(placeholder, [this, attempt, alive = std::weak_ptr<int>(lifetime_)](std::shared_ptr<Account> result) {
      // Null for an account that was restored, which ends the chain. Another kind of failure ends
      // it too, until retryFailedAccounts() runs again.
      const auto again = asPlaceholder(result);
      if (!alive.expired() && again && retriedByItself(again) &&
          again->failure.cause == UninitializedAccount::Cause::keyringUnavailable)
        retryLater(again->uuid, attempt + 1);
    });
  });
}

void AccountService::signInRefused(const QUuid& uuid, const QString& reason) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The swap is posted, so the account is not deactivated inside the call that reports the
  // refusal. By then it may be gone or already a placeholder, as after a second report, and
  // nothing is changed.
  context_.scheduler().post([this, uuid, reason, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.expired()) return;
    const auto listed = accountsById_.value(uuid);
    if (!listed || asPlaceholder(listed)) return;
    addOrReplaceAccount(
        UninitializedAccount::failed(listed->currentConfig(), {UninitializedAccount::Cause::signInRefused, reason}));
  });
}

void AccountService::retryAccount(const std::shared_ptr<UninitializedAccount>& placeholder,
                                  AccountCallback completion) {
  // The completion does not run in every case: not when the row is gone or being restored, not for
  // a refused sign-in and not when no bookmark is stored, so callers must not wait for it. The
  // config is taken from the listed placeholder, as the one passed in may be older.
  PELMORA_ASSERT_MAIN_THREAD();
  // A retry of an account that was removed meanwhile would bring it back.
  const auto listed = asPlaceholder(accountsById_.value(placeholder->uuid));
  if (!listed) return;
  // Its restore is still running: a second one would race it for the row.
  if (listed->phase == AccountLoadingPhase::loading || restoring_.contains(listed->uuid)) return;
  const AccountConfig config = listed->config;
  if (listed->failure.cause == UninitializedAccount::Cause::signInRefused) {
    if (config.brand == Brand::googleDrive && driveSignIn_) driveSignIn_->signInAgain(config);
    if (config.brand == Brand::dropbox && dropboxSignIn_) dropboxSignIn_->signInAgain(config);
    return;
  }
  switch (config.brand) {
    case Brand::oneDrive: return;
    case Brand::macOS: {
      if (!context_.userDefaults().contains(bookmarkKey(config.uuid))) return;
      const auto folder = bookmarkUrl(config.uuid);
      if (!folder) {
        // The listed placeholder stays as it is; the completion gets a new one.
        if (completion) completion(failed(config));
        return;
      }
      const auto account = makeLocal(config, *folder);
      addOrReplaceAccount(account);
      if (completion) completion(account);
      return;
    }
    case Brand::googleDrive:
    case Brand::dropbox:
      // Using this without a guard works because restoreCloud() runs its completion either at once
      // or after checking lifetime_. On a null account nothing is put back into the list.
      restoreCloud(config, [this, completion = std::move(completion)](std::shared_ptr<Account> account) {
        if (!account) return;
        addOrReplaceAccount(account);
        if (completion) completion(account);
      });
      return;
  }
}

// Adding and replacing.

void AccountService::addLocalFolder(const fs::path& folder) {
  PELMORA_ASSERT_MAIN_THREAD();
  const LocalFolderKind* local = LocalFolderKind::of(context_);
  if (!local) {
    qCWarning(lcElements) << "No local-folder service is installed";
    return;
  }
  const auto alreadyAdded = [this, local](const fs::path& path) {
    return std::any_of(accounts_.cbegin(), accounts_.cend(), [&](const std::shared_ptr<Account>& account) {
      const auto folder = local->folder(*account);
      return folder && sameFolder(*folder, path);
    });
  };
  const auto refuse = [this] {
    context_.scheduler().post([] {
      if (Alerts* alerts = CoreContext::current().alerts())
        alerts->oneButtonAlert(u"Folder already added"_s, u"Folders can only be added once"_s, u"OK"_s);
    });
  };
  if (alreadyAdded(folder)) return refuse();

  AccountConfig config;
  config.uuid = QUuid::createUuid();
  config.brand = Brand::macOS;
  config.sort = Sort::recent;
  config.open = true;
  // Building the account registers nothing yet: it starts watching once it is in the list.
  auto account = local->make(config, folder);
  // Without a bookmark the folder could not be restored at the next start, so the account is
  // dropped before anything is stored or listed.
  const auto bookmark = FolderBookmark::create(folder);
  if (!bookmark) {
    qCDebug(lcElements) << "No bookmark for the chosen folder:" << bookmark.error().description;
    return;
  }
  const QString key = bookmarkKey(config.uuid);
  context_.userDefaults().setString(key, bookmark->encode());
  context_.scheduler().post([this, account, folder, key, alreadyAdded, refuse, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.expired()) return;
    // The same folder may have been added in between.
    if (alreadyAdded(folder)) {
      // The uuid made for this attempt will not be listed, so its bookmark would stay behind
      // unused.
      context_.userDefaults().remove(key);
      refuse();
      return;
    }
    addAccount(account);
    saveAccounts();
  });
}

// Puts a new account at the top. It does not look for an equal uuid, so it is meant for accounts
// not listed yet; addOrReplaceAccount() handles the others. The account is in both containers
// before it is activated and announced, so a listener can find it.
void AccountService::addAccount(const std::shared_ptr<Account>& account) {
  PELMORA_ASSERT_MAIN_THREAD();
  accounts_.insert(0, account);
  accountsById_.insert(account->uuid, account);
  account->activate();
  context_.notifications().postAccountAdded(account);
}

void AccountService::addOrReplaceAccount(const std::shared_ptr<Account>& account) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Matched by uuid, so a restored account takes over the row of its placeholder. A second load
  // can pass in the very object that is listed: it is not deactivated then, but activate() runs on
  // it once more.
  if (const auto index = indexOfAccount(*account)) {
    const auto previous = accounts_.at(*index);
    accounts_.replace(*index, account);
    if (previous != account) previous->deactivate();
  } else {
    // Appending keeps the stored order during a load: a cloud account's placeholder takes its
    // place before the next record is read, however late the answer comes.
    accounts_.append(account);
  }
  // A failed row shows no child, not even "Loading".
  if (isFailedPlaceholder(account)) account->rootElement->children.clear();
  accountsById_.insert(account->uuid, account);
  account->activate();
  context_.notifications().postAccountAdded(account);
}

void AccountService::addGoogleDriveAccount() {
  PELMORA_ASSERT_MAIN_THREAD();
  // The notice comes before the sign-in, and when it returns true no sign-in follows. The shown
  // flag is set in both cases.
  const bool siteOpened = showGoogleDriveSunsetNotice(context_, u"Continue"_s);
  context_.defaults().sunsetGoogleDriveShown.setEnabled(true);
  if (!siteOpened && driveSignIn_) driveSignIn_->startAuthorization();
}

void AccountService::addDropboxAccount() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!dropboxSignIn_) return;
  if (!dropboxSignIn_->dropboxInitialized()) dropboxSignIn_->setUpClient();
  dropboxSignIn_->startAuthorization();
}

// Removing.

void AccountService::unregisterAccount(const QUuid& uuid) {
  PELMORA_ASSERT_MAIN_THREAD();
  accountsById_.remove(uuid);
  retries_.erase(uuid);
  const auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                  [&uuid](const std::shared_ptr<Account>& account) { return account->uuid == uuid; });
  if (found != accounts_.end()) {
    // This copy keeps the account alive after erase() has destroyed the list's own pointer, so
    // deactivate() can still be called on it.
    const auto account = *found;
    accounts_.erase(found);
    account->deactivate();
  }
  // Stored after the erase, so the record is gone from the saved list. This and the notification
  // follow even when the uuid was not listed.
  saveAccounts();
  context_.notifications().postNotification(Notification::AccountRemoved);
}

void AccountService::removeDropboxAccount(const std::shared_ptr<Account>& account) {
  PELMORA_ASSERT_MAIN_THREAD();
  removeDropboxToken(accounts_, dropboxSignIn_.get(), *account);
  unregisterAccount(account->uuid);
}

void AccountService::removeAccount(const std::shared_ptr<UninitializedAccount>& placeholder) {
  PELMORA_ASSERT_MAIN_THREAD();
  // A Drive item is stored under the account's own uuid and can go at once, while a Dropbox token
  // is stored under the altId and may be shared with another row.
  switch (placeholder->brand) {
    case Brand::googleDrive:
      context_.secretStore().remove(driveKeychainItem(placeholder->uuid), nullptr);
      break;
    case Brand::dropbox: removeDropboxToken(accounts_, dropboxSignIn_.get(), *placeholder); break;
    case Brand::oneDrive:
    case Brand::macOS: break;
  }
  unregisterAccount(placeholder->uuid);
}

void AccountService::saveAccounts() const { AccountStorage{}.save(accounts_, accountsKey); }

// Searching, sign-ins and lookups.

void AccountService::search(const QString& text) {
  PELMORA_ASSERT_MAIN_THREAD();
  // With a copy, a change of the list during a search neither disturbs the loop nor destroys the
  // account whose root is in use.
  const AccountList snapshot = accounts_;
  for (const auto& account : snapshot) {
    const auto& root = account->rootElement;
    const auto* accountRoot = dynamic_cast<const AccountElement*>(root.get());
    if (root->isExpanded() && accountRoot && accountRoot->enabled()) root->search(text);
  }
}

void AccountService::handleRedirect(const QUrl& url) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!url.isValid()) return;
  // An empty redirect URI is ruled out because every string starts with an empty one: Drive would
  // claim all redirects and Dropbox would get none. What Drive does not claim goes to Dropbox.
  if (driveSignIn_ && !driveSignIn_->redirectUri().isEmpty() &&
      url.toString().startsWith(driveSignIn_->redirectUri())) {
    driveSignIn_->resumeAuthorization(url);
    return;
  }
  if (dropboxSignIn_) dropboxSignIn_->handleRedirect(url);
}

// Shows the placeholder at the top without storing it. authCompletion() later puts the finished
// account into the same row, provided both carry the same uuid, and stores the list.
void AccountService::authValidated(const std::shared_ptr<Account>& placeholder) {
  addAccount(placeholder);
  if (showApp) showApp();
}

void AccountService::authCompletion(const std::shared_ptr<Account>& account) {
  addOrReplaceAccount(account);
  saveAccounts();
}

std::optional<qsizetype> AccountService::indexOfAccount(const Account& account) const {
  for (qsizetype i = 0; i < accounts_.size(); ++i)
    if (accounts_.at(i)->sameId(account)) return i;
  return std::nullopt;
}

std::shared_ptr<Account> AccountService::accountWithId(const QUuid& uuid) const { return accountsById_.value(uuid); }

// False while the only account is a placeholder, whatever its brand, and false for a single local
// folder.
bool AccountService::hasSingleCloudAccount() const {
  if (accounts_.size() != 1) return false;
  const auto& only = accounts_.first();
  return (only->brand == Brand::googleDrive || only->brand == Brand::dropbox) && !asPlaceholder(only);
}

}  // namespace pelmora
