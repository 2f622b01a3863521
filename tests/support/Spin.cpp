/*
 * Polls a condition while running the event loop, so queued events can make it true.
 */
#include "Spin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace pelmora::test {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (!done()) {
    // One last check catches a condition met just before time ran out.
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(200);
  }
  return true;
}

}  // namespace pelmora::test
