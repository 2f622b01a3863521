#pragma once

#include "browser/BrowserContext.h"

namespace pelmora {

// The whole program's context, made by main: the browser's with the shell's own values.
class AppContext : public BrowserContext {
 public:
  using BrowserContext::BrowserContext;

  // No "lastVersion" was stored when this run started; the first Add Account view shows the welcome and
  // clears it.
  bool isFirstLaunch = false;
};

}  // namespace pelmora
