/*
 * Turns unexpected Qt warnings into test failures. On the main thread a message is matched against
 * a linked stack of living guards, and one that no guard claims fails the test at once. Messages
 * from other threads bypass the guards: they wait in a list under a mutex and are reported when
 * the test ends.
 */
#include "QtMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <mutex>
#include <vector>

namespace pelmora::test {

namespace {
// Test-harness state: the message handler is a plain function and can reach nothing else.
ExpectWarning* innermost = nullptr;               // NOLINT
std::mutex pendingMutex;                          // NOLINT
std::vector<QString> pendingFromWorkers;          // NOLINT
QtMessageHandler previousHandler = nullptr;       // NOLINT

// Also false while no application object exists, so messages are queued then too.
bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void reportPending() {
  std::vector<QString> messages;
  {
    std::lock_guard lock(pendingMutex);
    // Swapping empties the list for the next test and lets failures be reported without holding
    // the lock.
    messages.swap(pendingFromWorkers);
  }
  for (const QString& message : messages) ADD_FAILURE() << "Unexpected Qt warning (worker thread): " << message.toStdString();
}

class PendingReporter final : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { reportPending(); }
};

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousHandler) previousHandler(type, context, message);
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // The offscreen platform says so for window calls it leaves out (raise, size hints): not a fault.
  if (message.startsWith(QLatin1String("This plugin does not support "))) return;
  if (onMainThread() && allowWarning(message)) return;
  if (onMainThread()) {
    ADD_FAILURE() << "Unexpected Qt warning: " << message.toStdString();
  } else {
    std::lock_guard lock(pendingMutex);
    pendingFromWorkers.push_back(message);
  }
}
}  // namespace

bool allowWarning(const QString& message) {
  // Searches from the newest guard outward and counts only the first match: if nested guards both
  // fit a message, the outer one's count stays unchanged.
  for (ExpectWarning* guard = innermost; guard != nullptr; guard = guard->previous_) {
    if (message.contains(guard->fragment_)) {
      ++guard->seen_;
      return true;
    }
  }
  return false;
}

void installQtMessageHandler() {
  previousHandler = qInstallMessageHandler(handler);
  ::testing::UnitTest::GetInstance()->listeners().Append(new PendingReporter);
}

ExpectWarning::ExpectWarning(QString fragment) : fragment_(std::move(fragment)), previous_(innermost) {
  innermost = this;
}

ExpectWarning::~ExpectWarning() {
  // Guards must end in reverse order of creation, or the stack's head would point to a destroyed
  // guard.
  innermost = previous_;
  EXPECT_GT(seen_, 0) << "Expected a Qt warning containing: " << fragment_.toStdString();
}

}  // namespace pelmora::test
