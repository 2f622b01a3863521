#pragma once

#include <memory>

class QWidget;

namespace pelmora {

class BrowserContent;
class MainWindow;
class UserDefaults;

// Owns the browser window and what it shows: the browser, or another view (Add Account) while there is
// no account. It survives a change of window mode; the new mode restyles its window.
class WindowController final {
 public:
  explicit WindowController(UserDefaults& defaults);
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  MainWindow* window() const { return window_.get(); }
  // The browser when it is the content; none while another view is shown.
  BrowserContent* browser() const { return browser_.get(); }
  QWidget* contentWidget() const;

  // The browser as content: a browser replacing a browser takes over its frame, and the window becomes
  // resizable.
  void setContent(std::unique_ptr<BrowserContent> browser);
  // Another view: the window keeps its top-left corner, takes the view's size and is no longer resizable.
  void setContent(std::unique_ptr<QWidget> view);

  // Restyles the window for the mode (1 the menu-bar window, 2 the free window) and tells the browser.
  void setMode(int mode, bool dragMenuUnsnap);

 private:
  // Declared first: destroyed last, after the content it holds.
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<BrowserContent> browser_;
  std::unique_ptr<QWidget> view_;
};

}  // namespace pelmora
