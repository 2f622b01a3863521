#include "KeychainSecretStore.h"

#include "Logging.h"
#include "MainThread.h"

#include <qt6keychain/keychain.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

QString serviceName() { return QStringLiteral(PELMORA_BUNDLE_ID); }

Error errorOf(const QKeychain::Job& job) {
  const QString reason = job.errorString().isEmpty() ? u"Keyring error %1"_s.arg(int(job.error())) : job.errorString();
  const Error::Kind kind = job.error() == QKeychain::EntryNotFound ? Error::Kind::NotFound : Error::Kind::Service;
  return {kind, int(job.error()), reason};
}

// Runs `job` and hands it to `finished` once, on the main thread; the job deletes itself afterwards.
template <typename Job, typename Finished>
void start(Job* job, const QString& item, Finished finished) {
  job->setAutoDelete(true);
  job->setKey(item);
  // The callback is move-only; the connection keeps it in a shared holder until the one call.
  auto holder = std::make_shared<Finished>(std::move(finished));
  QObject::connect(job, &QKeychain::Job::finished, job,
                   [holder](QKeychain::Job* done) { (*holder)(static_cast<Job&>(*done)); });
  job->start();
}

}  // namespace

KeychainSecretStore::KeychainSecretStore() = default;

KeychainSecretStore::~KeychainSecretStore() = default;

void KeychainSecretStore::read(const QString& item, OnceCallback<void(Result<QByteArray>)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  start(new QKeychain::ReadPasswordJob(serviceName(), &jobs_), item,
        [completion = std::move(completion)](QKeychain::ReadPasswordJob& job) mutable {
          if (job.error() != QKeychain::NoError) {
            qCDebug(lcPlatform) << "Keyring read of" << job.key() << "failed:" << job.errorString();
            if (completion) completion(errorOf(job));
            return;
          }
          if (completion) completion(job.binaryData());
        });
}

void KeychainSecretStore::write(const QString& item, const QByteArray& secret,
                                OnceCallback<void(Result<void>)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  auto* job = new QKeychain::WritePasswordJob(serviceName(), &jobs_);
  job->setBinaryData(secret);
  start(job, item, [completion = std::move(completion)](QKeychain::WritePasswordJob& done) mutable {
    if (done.error() != QKeychain::NoError) {
      qCDebug(lcPlatform) << "Keyring write of" << done.key() << "failed:" << done.errorString();
      if (completion) completion(errorOf(done));
      return;
    }
    if (completion) completion({});
  });
}

void KeychainSecretStore::remove(const QString& item, OnceCallback<void(Result<void>)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  start(new QKeychain::DeletePasswordJob(serviceName(), &jobs_), item,
        [completion = std::move(completion)](QKeychain::DeletePasswordJob& job) mutable {
          if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
            qCDebug(lcPlatform) << "Keyring delete of" << job.key() << "failed:" << job.errorString();
            if (completion) completion(errorOf(job));
            return;
          }
          if (completion) completion({});
        });
}

}  // namespace pelmora
