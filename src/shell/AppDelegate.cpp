#include "AppDelegate.h"

#include "WindowAlerts.h"
#include "platform/AppContext.h"

#include <QMainWindow>

namespace pelmora {

AppDelegate::AppDelegate(AppContext& context, QObject* parent)
    : QObject(parent), context_(context), alerts_(std::make_unique<WindowAlerts>()) {
  context_.setAlerts(alerts_.get());
}

AppDelegate::~AppDelegate() {
  if (context_.alerts() == alerts_.get()) context_.setAlerts(nullptr);
}

void AppDelegate::applicationDidFinishLaunching() {
  window_ = std::make_unique<QMainWindow>();
  window_->setObjectName(QStringLiteral("WindowController"));
  window_->setWindowTitle(QStringLiteral("Pelmora"));
  window_->resize(320, 600);
  alerts_->setModeWindow(window_.get());
  window_->show();
}

bool AppDelegate::applicationShouldHandleReopen() {
  if (window_) {
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  return true;
}

void AppDelegate::openFiles(const QStringList& paths) {
  // No account can take them until the browser is there.
  Q_UNUSED(paths);
}

}  // namespace pelmora

#include "moc_AppDelegate.cpp"
