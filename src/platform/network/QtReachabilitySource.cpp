/*
 * Tells how far the network reaches, from Qt's process-wide QNetworkInformation. The state is
 * unknown until a start has succeeded. A change notice carries no value, so the listener asks for
 * the state itself.
 */
#include "QtReachabilitySource.h"

#include <QNetworkInformation>

namespace pelmora {

bool QtReachabilitySource::start(std::function<void()> changed) {
  // Once started, a further call succeeds at once and the first callback stays the connected one.
  if (started_) return true;
  // Qt 6.4 has no loadDefault(): any backend that reports reachability will do.
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return false;
  QNetworkInformation* information = QNetworkInformation::instance();
  if (information == nullptr) return false;
  // With context_ as receiver the connection ends with this source, while the information object
  // lives on.
  QObject::connect(information, &QNetworkInformation::reachabilityChanged, &context_, [changed = std::move(changed)] {
    if (changed) changed();
  });
  // Set only after connecting, so a start that failed can be tried again.
  started_ = true;
  return true;
}

ReachabilityMonitor::State QtReachabilitySource::state() const {
  using State = ReachabilityMonitor::State;
  const QNetworkInformation* information = started_ ? QNetworkInformation::instance() : nullptr;
  if (information == nullptr) return State::unknown;
  switch (information->reachability()) {
    case QNetworkInformation::Reachability::Unknown: return State::unknown;
    case QNetworkInformation::Reachability::Disconnected: return State::disconnected;
    case QNetworkInformation::Reachability::Local: return State::local;
    case QNetworkInformation::Reachability::Site: return State::site;
    case QNetworkInformation::Reachability::Online: return State::online;
  }
  return State::unknown;
}

}  // namespace pelmora
