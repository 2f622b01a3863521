#pragma once

#include "platform/OnceCallback.h"
#include "platform/Result.h"

#include <QUrl>

#include <functional>

namespace pelmora {

class Workspace;

// The browser step of a sign-in: shows the service's authorization page in the user's default browser.
// One page at a time per agent; the browser itself is never touched afterwards.
class ExternalBrowserAgent {
 public:
  // The code of the error a flow fails with when the browser will not open.
  static constexpr int kBrowserFailed = -10;

  explicit ExternalBrowserAgent(Workspace& workspace) : workspace_(workspace) {}

  // Opens `page`; true when the browser took it. A page already open, or no page, answers false and
  // changes nothing. A browser that will not open answers false and fails the flow through `fail`
  // with "Unable to open the browser.".
  bool presentRequest(const QUrl& page, OnceCallback<void(Error)> fail);
  // Ends the browser step; `completion` runs in any case.
  void dismiss(const std::function<void()>& completion = {});

  bool inProgress() const { return inProgress_; }

 private:
  Workspace& workspace_;
  bool inProgress_ = false;
};

}  // namespace pelmora
