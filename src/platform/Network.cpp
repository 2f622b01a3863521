/*
 * Turns the monitor's state into the context's isReachable flag and a notification. The
 * constructor sets the flag at once but leaves the notification to a later turn, so observers made
 * in the meantime can still hear it.
 */
#include "Network.h"

#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/PlatformContext.h"
#include "platform/ReachabilityMonitor.h"
#include "platform/SystemReachabilityMonitor.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

Network::Network(PlatformContext& context)
    : Network(context, std::make_unique<SystemReachabilityMonitor>(context.networkModule())) {}

Network::Network(PlatformContext& context, std::unique_ptr<ReachabilityMonitor> monitor)
    : context_(context), monitor_(std::move(monitor)) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Set before start(), so a change reported from then on finds its handler.
  monitor_->setChangeHandler([this] { reachabilityChanged(); });
  monitoring_ = monitor_->start();
  context_.isReachable = ReachabilityMonitor::isReachable(monitor_->state());
  // The first reading counts as a change; the system sends no signal for it.
  firstReading_ = context_.scheduler().after(Scheduler::Millis(0), [this] { reachabilityChanged(); });
  if (!monitoring_) context_.log(u"Unable to start reachability notifier"_s);
}

// The handler holds `this`, so it is taken off before the members go.
Network::~Network() { monitor_->setChangeHandler(nullptr); }

void Network::reachabilityChanged() {
  PELMORA_ASSERT_MAIN_THREAD();
  // Updated before posting, so observers that read the flag see the new value.
  context_.isReachable = ReachabilityMonitor::isReachable(monitor_->state());
  context_.notifications().postNotification(Notification::Reachability);
}

}  // namespace pelmora
