#pragma once

#include <QtGlobal>

namespace pelmora {

// The window mode's status icon, told whether anything is being transferred: 3 while some transfer is
// active, 4 when none is. The window modes implement it.
class StatusIconSink {
 public:
  virtual ~StatusIconSink() = default;
  virtual void setStatusIcon(quint8 state) = 0;
};

}  // namespace pelmora
