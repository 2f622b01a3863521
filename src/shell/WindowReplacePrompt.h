#pragma once

#include "elements/ReplacePrompt.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace pelmora {

class MasterReplaceWindowController;

// The window side of the core's name-conflict prompt. Every prompt open at the same time stands in one
// window, made at the first prompt and closed when the last one has been answered. The window opens on the
// window of the current mode, or on the screen with the pointer when that is not shown.
class WindowReplacePrompt final : public ReplacePrompt {
 public:
  // `ownerWindow` answers the window the prompts belong to (none: no window).
  explicit WindowReplacePrompt(std::function<QWidget*()> ownerWindow = {});
  ~WindowReplacePrompt() override;
  WindowReplacePrompt(const WindowReplacePrompt&) = delete;
  WindowReplacePrompt& operator=(const WindowReplacePrompt&) = delete;

  // Adds a prompt for `urls` to the window and brings the window to the front, activating the program.
  void present(const QList<QUrl>& urls, bool isMove, Handler handler) override;

  // The window while any prompt is open.
  MasterReplaceWindowController* masterWindowController() const { return window_.get(); }

 private:
  void windowEmptied();
  QWidget* ownerWindow() const { return ownerWindow_ ? ownerWindow_() : nullptr; }
  void fitWindow();

  std::function<QWidget*()> ownerWindow_;
  std::unique_ptr<MasterReplaceWindowController> window_;
};

}  // namespace pelmora
