/*
 * Tells the main thread from others, stops the program when main-thread code runs elsewhere, and
 * passes work over through the application's event queue.
 */
#include "MainThread.h"

#include "OnceCallback.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace pelmora {

bool isMainThread() {
  const auto* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

void assertMainThread(const char* file, int line) {
  if (!isMainThread()) qFatal("%s:%d: main-thread code called from another thread", file, line);
}

void onMainThread(std::function<void()> fn) {
  // Queued even when called on the main thread, so `fn` never runs inside this call.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void onceCallbackMisused() { qFatal("OnceCallback called twice or called while empty"); }

}  // namespace pelmora
