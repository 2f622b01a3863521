#pragma once

#include "elements/ReplacePrompt.h"

#include <memory>

namespace pelmora {

class MasterReplaceWindowController;

// The window side of the core's name-conflict prompt. Every prompt open at the same time stands in one
// window, made at the first prompt and closed when the last one has been answered.
class WindowReplacePrompt final : public ReplacePrompt {
 public:
  WindowReplacePrompt();
  ~WindowReplacePrompt() override;
  WindowReplacePrompt(const WindowReplacePrompt&) = delete;
  WindowReplacePrompt& operator=(const WindowReplacePrompt&) = delete;

  // Adds a prompt for `urls` to the window and brings the window to the front, activating the program.
  void present(const QList<QUrl>& urls, Handler handler) override;

  // The window while any prompt is open.
  MasterReplaceWindowController* masterWindowController() const { return window_.get(); }

 private:
  void windowEmptied();

  std::unique_ptr<MasterReplaceWindowController> window_;
};

}  // namespace pelmora
