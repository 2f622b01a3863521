/*
 * Passes reads, writes and removals of secrets to a keyring client that the network module makes,
 * and turns its answers into results for the caller. Each call runs on the main thread and first
 * asks for the client, which is kept once made. Without one, the call's completion is posted to
 * the scheduler with the library's failure reason. The client's answers touch only what their
 * callbacks captured, not the store itself.
 */
#include "KeychainSecretStore.h"

#include "Logging.h"
#include "MainThread.h"
#include "NetworkModule.h"
#include "NetworkModuleLibrary.h"
#include "Scheduler.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

QString serviceName() { return QStringLiteral(PELMORA_BUNDLE_ID); }

// NotFound is kept apart from other failures, so that a reader can tell a missing secret from a
// keyring that failed. The code stands in when the keyring gives no text.
Error errorOf(const KeyringAnswer& answer) {
  const QString reason = answer.errorText.isEmpty() ? u"Keyring error %1"_s.arg(answer.error) : answer.errorText;
  return {answer.notFound ? Error::Kind::NotFound : Error::Kind::Service, answer.error, reason};
}

// The keyring's answers are copied into a std::function; the completion is move-only.
template <typename Completion>
std::shared_ptr<Completion> held(Completion completion) {
  return std::make_shared<Completion>(std::move(completion));
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(Scheduler& scheduler, NetworkModuleLibrary& library)
    : scheduler_(scheduler), library_(library) {}

KeychainSecretStore::~KeychainSecretStore() = default;

KeyringClient* KeychainSecretStore::keyring() {
  // A failed load is not remembered here: keyring_ stays null, so the next call asks the library
  // again.
  if (!keyring_) {
    if (NetworkModule* module = library_.module()) keyring_ = module->makeKeyring(serviceName());
  }
  return keyring_.get();
}

template <typename T>
void KeychainSecretStore::failLater(OnceCallback<void(Result<T>)> completion) {
  if (!completion) return;
  std::weak_ptr<int> alive = alive_;
  // The reason is copied now, so the task needs nothing from the store when it runs. It holds
  // alive_ only weakly: once the store is destroyed the lock fails and the completion is dropped
  // uncalled.
  scheduler_.post([alive, reason = library_.failure(), completion = held(std::move(completion))] {
    if (alive.lock()) (*completion)(Error{Error::Kind::Service, 0, reason});
  });
}

void KeychainSecretStore::read(const QString& item, OnceCallback<void(Result<QByteArray>)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  KeyringClient* client = keyring();
  if (!client) return failLater(std::move(completion));
  client->read(item, [item, completion = held(std::move(completion))](const KeyringAnswer& answer) {
    if (answer.error != 0) {
      qCDebug(lcPlatform) << "Keyring read of" << item << "failed:" << answer.errorText;
      if (*completion) (*completion)(errorOf(answer));
      return;
    }
    if (*completion) (*completion)(answer.secret);
  });
}

void KeychainSecretStore::write(const QString& item, const QByteArray& secret,
                                OnceCallback<void(Result<void>)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  KeyringClient* client = keyring();
  if (!client) return failLater(std::move(completion));
  client->write(item, secret, [item, completion = held(std::move(completion))](const KeyringAnswer& answer) {
    if (answer.error != 0) {
      qCDebug(lcPlatform) << "Keyring write of" << item << "failed:" << answer.errorText;
      if (*completion) (*completion)(errorOf(answer));
      return;
    }
    if (*completion) (*completion)({});
  });
}

void KeychainSecretStore::remove(const QString& item, OnceCallback<void(Result<void>)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  KeyringClient* client = keyring();
  if (!client) return failLater(std::move(completion));
  client->remove(item, [item, completion = held(std::move(completion))](const KeyringAnswer& answer) {
    // Removing an item that is not there counts as success, since the secret is gone either way; a
    // read of such an item reports NotFound instead.
    if (answer.error != 0 && !answer.notFound) {
      qCDebug(lcPlatform) << "Keyring delete of" << item << "failed:" << answer.errorText;
      if (*completion) (*completion)(errorOf(answer));
      return;
    }
    if (*completion) (*completion)({});
  });
}

}  // namespace pelmora
