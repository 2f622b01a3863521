#pragma once

#include "elements/StatusIconSink.h"
#include "elements/WindowMode.h"

#include <QtGlobal>

#include <memory>

namespace pelmora {

class Account;
class WindowController;

// One of the two window modes: the menu-bar window under the status icon (1) or the free window (2).
// The application reaches the browser window only through the mode in force.
class AppUI : public StatusIconSink, public WindowMode {
 public:
  ~AppUI() override = default;

  virtual int appType() const = 0;
  virtual WindowController* windowController() const = 0;
  virtual void accountsLoaded() = 0;
  virtual void accountAdded(const std::shared_ptr<Account>& account) = 0;
  virtual void accountRemoved() = 0;
  // `eventTime` is the time of the input event that asked for the window (0 when none), so the desktop's
  // focus-stealing prevention lets it come to the front.
  virtual void show(quint32 eventTime = 0) = 0;
  virtual void close() = 0;
  virtual void toggle(quint32 eventTime = 0) = 0;
  virtual void pin() = 0;
  virtual void unpin() = 0;
  // The window is on screen and not fully covered.
  virtual bool isOcclusionVisible() const = 0;
  virtual bool isWindowVisible() const = 0;
  // The transfer state behind the status icon (TransferState values); only the menu-bar mode shows it.
  void setStatusIcon(quint8 state) override = 0;
  // Only the menu-bar window closes; the free window stays.
  void closeMenuBarWindow() override {
    if (appType() == 1) close();
  }

  // Hands the window controller over to the next mode; this mode is left without one.
  virtual std::unique_ptr<WindowController> takeWindowController() = 0;
};

}  // namespace pelmora
