#pragma once

#include "platform/Log.h"

#include <functional>
#include <memory>

class QDateTime;

namespace pelmora {

class AppContext;
class LogWindowController;

// The user-visible log: the context's log sink while it lives. Lines are kept only from the opening of
// the log window until it closes; hiding the window keeps logging on.
class Logger final : public Log {
 public:
  using Clock = std::function<QDateTime()>;

  explicit Logger(AppContext& context, Clock clock = {});
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens the log window (made on first use and kept) and starts logging.
  void showLogWindow();

  // Callers may test this before building a text that would be dropped.
  bool isLogging() const { return logging_ && windowController_ != nullptr; }

  void log(const QString& text) override;

  LogWindowController* windowController() const { return windowController_.get(); }

 private:
  AppContext& context_;
  Clock clock_;
  std::unique_ptr<LogWindowController> windowController_;
  bool logging_ = false;
};

}  // namespace pelmora
