#pragma once

#include "elements/CoreContext.h"

#include <QString>

namespace pelmora {

// The core's context with the browser's module-wide values.
class BrowserContext : public CoreContext {
 public:
  BrowserContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock);
  ~BrowserContext() override;

  // The browser context made last and still alive.
  static BrowserContext& current();

  QString searchQuery;
  QString filterText;
  int currentAppType = 0;

 private:
  BrowserContext* previous_ = nullptr;
};

}  // namespace pelmora
