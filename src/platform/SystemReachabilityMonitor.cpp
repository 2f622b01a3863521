/*
 * Starts the network module's reachability source, made on the first successful look-up, passes
 * its changes on, and answers unknown until a start succeeded.
 */
#include "SystemReachabilityMonitor.h"

#include "platform/NetworkModule.h"
#include "platform/NetworkModuleLibrary.h"

namespace pelmora {

SystemReachabilityMonitor::SystemReachabilityMonitor(NetworkModuleLibrary& library) : library_(library) {}

SystemReachabilityMonitor::~SystemReachabilityMonitor() = default;

bool SystemReachabilityMonitor::start() {
  if (started_) return true;
  // A source whose start failed is kept, so a later call tries it again.
  if (!source_) {
    NetworkModule* module = library_.module();
    if (module == nullptr) return false;
    source_ = module->makeReachabilitySource();
  }
  started_ = source_->start([this] { notifyChanged(); });
  return started_;
}

ReachabilityMonitor::State SystemReachabilityMonitor::state() const {
  return started_ ? source_->state() : State::unknown;
}

}  // namespace pelmora
