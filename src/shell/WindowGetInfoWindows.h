#pragma once

#include "elements/GetInfoWindows.h"

#include <QList>
#include <QPointer>

namespace pelmora {

class GetInfoWindowController;

// The window side of Get Info: makes the GetInfoWindowController windows. An element holds only a handle
// onto its window; the window stays here until the user closes it, so an open window outlives its element
// and keeps showing it, while a closed window goes with its element.
class WindowGetInfoWindows final : public GetInfoWindows {
 public:
  WindowGetInfoWindows();
  ~WindowGetInfoWindows() override;

  // The windows that exist, shown or hidden, oldest first.
  QList<GetInfoWindowController*> windows() const;

 protected:
  std::unique_ptr<InfoWindow> makeInfoWindow() override;

 private:
  QList<QPointer<GetInfoWindowController>> windows_;
};

}  // namespace pelmora
