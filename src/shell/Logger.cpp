/*
 * Installs itself as the context's log sink and passes text to a log window made on first request.
 * The window's loggingStopped signal ends logging, and showing the window starts it again.
 */
#include "Logger.h"

#include "LogWindowController.h"
#include "shell/AppContext.h"

#include <QDateTime>

namespace pelmora {

Logger::Logger(AppContext& context, Clock clock) : context_(context), clock_(std::move(clock)) {
  context_.setLogSink(this);
}

Logger::~Logger() {
  // Another sink may have been set since; that one must stay.
  if (context_.logSink() == this) context_.setLogSink(nullptr);
}

void Logger::showLogWindow() {
  if (!windowController_) {
    windowController_ = std::make_unique<LogWindowController>(clock_);
    QObject::connect(windowController_.get(), &LogWindowController::loggingStopped, windowController_.get(),
                     [this] { logging_ = false; });
  }
  windowController_->show();
  windowController_->raise();
  windowController_->activateWindow();
  logging_ = true;
}

void Logger::log(const QString& text) {
  if (isLogging()) windowController_->log(text);
}

}  // namespace pelmora
