#pragma once

#include <QList>
#include <QUrl>

#include <functional>

class QWidget;

namespace pelmora {

// The browser as the windows host it: its widget and the few things the windows ask of it. The browser's
// view controller implements it; the windows never look further into it.
class BrowserContent {
 public:
  virtual ~BrowserContent() = default;

  // The widget shown as the window's content. Destroying the content destroys the widget.
  virtual QWidget* widget() = 0;
  // The height the menu-bar window wants for the rows shown now, before any screen limit.
  virtual int menuWindowHeight() const = 0;
  virtual void deselectAll() = 0;
  // The window mode in force changed (1 the menu-bar window, 2 the free window): switch button, search
  // field and tool buttons follow it.
  virtual void applyMode(int /*appType*/) {}
  virtual void setUploadEnabledForSelection(bool /*enabled*/) {}
  // The free window's width changed.
  virtual void layoutToolButtons(int /*width*/) {}
  // Files dropped on the window, to be put into an account of the user's choosing with the drop's mode.
  virtual void receiveDroppedUrls(const QList<QUrl>& /*urls*/, quint8 /*mode*/) {}
  // Files opened with the program, to be put into an account: at once when there is only one, else the
  // one the user picks.
  virtual void openFiles(const QList<QUrl>& /*urls*/) {}

  // Called by the browser whenever menuWindowHeight() may have changed (rows expanded, collapsed,
  // reloaded); the window hosting it sets the handler.
  void setHeightChangedHandler(std::function<void()> handler) { heightChanged_ = std::move(handler); }
  // Called by the browser with true when it opens a panel of its own (the upload panel) and with false
  // once that panel has closed, whatever the answer; the window hosting it sets the handler.
  void setPanelHandler(std::function<void(bool)> handler) { panelShown_ = std::move(handler); }

 protected:
  void notifyHeightChanged() const {
    if (heightChanged_) heightChanged_();
  }
  void notifyPanel(bool open) const {
    if (panelShown_) panelShown_(open);
  }

 private:
  std::function<void()> heightChanged_;
  std::function<void(bool)> panelShown_;
};

}  // namespace pelmora
