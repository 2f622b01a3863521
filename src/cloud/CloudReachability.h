#pragma once

#include "elements/CoreContext.h"
#include "elements/SearchField.h"
#include "platform/Notifications.h"

#include <QObject>

#include <functional>

namespace pelmora {

// A cloud account's watch on the network: it hears "reachability" only while it is started, and never
// after its owner has gone, since the connection's context is one of the owner's members.
class ReachabilityWatch final {
 public:
  ReachabilityWatch() = default;
  ReachabilityWatch(const ReachabilityWatch&) = delete;
  ReachabilityWatch& operator=(const ReachabilityWatch&) = delete;

  // Calls `changed` on every "reachability" notice from now on; a second start keeps the first.
  void start(Notifications& notifications, std::function<void()> changed) {
    if (connection_) return;
    connection_ = QObject::connect(&notifications, &Notifications::reachability, &context_, std::move(changed));
  }
  void stop() {
    QObject::disconnect(connection_);
    connection_ = {};
  }
  bool isWatching() const { return static_cast<bool>(connection_); }

 private:
  QObject context_;
  QMetaObject::Connection connection_;
};

// Makes a cloud account's root follow the network. Offline, the root's search stops, running or waiting
// for its debounce, so that no answer fills the emptied root, and an expanded root sets its rows aside
// and shows none; back online it runs the submitted search again, or the typed one after its debounce, or
// else takes its rows back through its own listing. A notice that changes nothing does nothing; any
// other asks the outline for one reload.
template <class Root>
void followReachability(CoreContext& context, Root& root) {
  const bool reachable = context.isReachable;
  if (root.enabled() == reachable) return;
  root.setEnabled(reachable);
  if (!reachable) root.cancelSearch();
  if (root.isExpanded()) {
    if (!reachable) {
      if (!root.cachedChildren) root.cachedChildren = root.children;
      root.children.clear();
    } else if (const QString query = SearchField::submittedQuery(context); !query.isEmpty()) {
      root.search(query);
    } else if (const QString typed = SearchField::typedText(context); !typed.isEmpty()) {
      root.searchDebounced(typed);
    } else {
      root.loadChildren(false);
    }
  }
  root.requestReload();
}

}  // namespace pelmora
