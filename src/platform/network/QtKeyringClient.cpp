/*
 * Turns each keyring operation into one qtkeychain job, whose result reaches the caller's callback
 * later. Reading, writing and removing differ in the job they create; a shared routine then sets
 * the key, connects the answer and starts the job.
 */
#include "QtKeyringClient.h"

#include <qt6keychain/keychain.h>

namespace pelmora {

namespace {

KeyringAnswer answerOf(const QKeychain::Job& job) {
  KeyringAnswer answer;
  answer.error = int(job.error());
  answer.notFound = job.error() == QKeychain::EntryNotFound;
  answer.errorText = job.errorString();
  return answer;
}

// Runs `job` and answers once, on the main thread; the job deletes itself afterwards.
template <typename Job>
void start(Job* job, const QString& item, KeyringClient::Done done) {
  job->setAutoDelete(true);
  job->setKey(item);
  QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* finished) {
    KeyringAnswer answer = answerOf(*finished);
    if (answer.error == QKeychain::NoError) {
      // Only a read brings a secret back: for the other jobs the cast gives null and the answer's
      // secret is left untouched.
      if (const auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) answer.secret = read->binaryData();
    }
    if (done) done(answer);
  });
  job->start();
}

}  // namespace

void QtKeyringClient::read(const QString& item, Done done) {
  start(new QKeychain::ReadPasswordJob(serviceName_, &jobs_), item, std::move(done));
}

void QtKeyringClient::write(const QString& item, const QByteArray& secret, Done done) {
  auto* job = new QKeychain::WritePasswordJob(serviceName_, &jobs_);
  // The secret has to be in the job before the shared routine starts it.
  job->setBinaryData(secret);
  start(job, item, std::move(done));
}

void QtKeyringClient::remove(const QString& item, Done done) {
  start(new QKeychain::DeletePasswordJob(serviceName_, &jobs_), item, std::move(done));
}

}  // namespace pelmora
