#pragma once

#include "elements/StatusIconSink.h"

#include <vector>

namespace pelmora::test {

// A window mode's status icon that keeps every state it was given.
class RecordingStatusIconSink final : public StatusIconSink {
 public:
  void setStatusIcon(quint8 state) override { states.push_back(state); }
  std::vector<quint8> states;
};

}  // namespace pelmora::test
