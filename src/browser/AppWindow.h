#pragma once

#include "browser/AppUI.h"
#include "platform/Scheduler.h"

#include <QObject>

namespace pelmora {

class ModeHost;

// The free window (mode 2): a titled, resizable window with a taskbar entry, its frame kept across
// restarts as "appWindow", optionally pinned above other windows and docked to a screen edge.
class AppWindow final : public QObject, public AppUI {
  Q_OBJECT

 public:
  static constexpr const char* kFrameAutosaveName = "appWindow";

  // Takes over `windowController` from the previous mode, or makes a new window around a new browser.
  explicit AppWindow(ModeHost& host, std::unique_ptr<WindowController> windowController = nullptr);
  ~AppWindow() override;

  int appType() const override { return 2; }
  WindowController* windowController() const override { return windowController_.get(); }
  void accountsLoaded() override;
  void accountAdded(const std::shared_ptr<Account>& account) override;
  void accountRemoved() override;
  void show(quint32 eventTime = 0) override;
  void close() override;
  void toggle(quint32 eventTime = 0) override;
  void pin() override;
  void unpin() override;
  bool isOcclusionVisible() const override;
  bool isWindowVisible() const override;
  void setStatusIcon(quint8 /*state*/) override {}
  std::unique_ptr<WindowController> takeWindowController() override;

  // Docks the window to the left or right edge of its screen's work area, 250 wide and its full height.
  void moveToEdge(Qt::Edge edge);

 private:
  void connectWindow();
  void showAddAccountView();
  // The account notifications arrive from inside the code that changed the accounts, often a menu of the
  // browser itself (its root row's Remove): the content is swapped on the next turn of the queue, by the
  // accounts as they are then.
  void scheduleContentUpdate();
  void updateContent();

  ModeHost& host_;
  std::unique_ptr<WindowController> windowController_;
  ScheduledTask contentUpdate_;
};

}  // namespace pelmora
