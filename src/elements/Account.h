#pragma once

#include "AccountConfig.h"
#include "AppVisibility.h"
#include "Brand.h"
#include "Sort.h"
#include "platform/LiveCounter.h"
#include "platform/OnceCallback.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace pelmora {

class FileElement;
class FileServiceDelegate;
class TransferDelegate;

// One configured source shown as a root row: a local folder, a Google Drive or a Dropbox account.
// Held by shared_ptr; subclasses are made through make(), which points the root's account link back here.
// There is no operator==: accounts are the same when sameId() says their uuids are equal.
class Account {
 public:
  using ElementList = QList<std::shared_ptr<FileElement>>;

  virtual ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  bool sameId(const Account& other) const { return uuid == other.uuid; }
  // The config this account would be stored with.
  AccountConfig currentConfig() const;

  // The base versions do nothing.
  // The browser hands itself to every account; the pointer stays valid until it is replaced.
  virtual void setFileServiceDelegate(FileServiceDelegate* delegate);
  virtual void setTransferDelegate(TransferDelegate* delegate);
  virtual void appVisibilityChanged(AppVisibility now, AppVisibility before);
  virtual void removeElements(const ElementList& elements, bool confirmed, bool permanent);
  // Rows of the outline dropped onto `target`, a row of this account.
  virtual void moveElements(const ElementList& elements, const std::shared_ptr<FileElement>& target);
  virtual void sortChanged();
  // The account is in the service's list now, or no longer: it registers with what it needs while listed
  // (an account is made with no side effects, so one whose add fails leaves nothing behind).
  virtual void activate();
  virtual void deactivate();
  // The program is about to quit: the account sends what must not be left undone and runs `done` once
  // that has been answered. The base has nothing to send.
  virtual void finishBeforeQuit(OnceCallback<void()> done);
  // The program quits: the calls and transfers the account still runs, or that wait to go again, stop
  // before what they use goes; their completions never run. The base runs none.
  virtual void cancelAll();

  const QString name;
  const Brand brand;
  const std::shared_ptr<FileElement> rootElement;
  const QUuid uuid;
  const std::optional<QString> altId;
  Sort sort;
  bool open;

 protected:
  Account(const QString& name, const AccountConfig& config, std::shared_ptr<FileElement> rootElement);
  // Points the root's account link at `account`; every make() calls it.
  static void attachRoot(const std::shared_ptr<Account>& account);

 private:
  LiveToken live_;
};

}  // namespace pelmora
