#pragma once

#include "FakeReachabilityMonitor.h"
#include "elements/IndexedArray.h"
#include "platform/Network.h"

#include <memory>

namespace pelmora::test {

// A cloud account's fixture on a network the test switches off and on. `Fixture` gives the context, the
// account and the recording browser; this adds the network over a fake monitor, and the root's rows as
// they were while online.
template <typename Fixture>
class SwitchedNetworkTest : public Fixture {
 protected:
  // A fresh network over a fresh monitor, online, for the accounts made since.
  void startNetwork() {
    network.reset();
    auto owned = std::make_unique<FakeReachabilityMonitor>();
    monitor = owned.get();
    network = std::make_unique<Network>(this->context(), std::move(owned));
  }
  void TearDown() override {
    network.reset();
    own.clear();
    Fixture::TearDown();
  }

  // The reloads the browser was asked for since its calls were last cleared.
  qsizetype refreshes() const { return this->browser.calls.count(QStringLiteral("refreshFiles")); }

  FakeReachabilityMonitor* monitor = nullptr;
  std::unique_ptr<Network> network;
  IndexedArray::Elements own;
};

}  // namespace pelmora::test
