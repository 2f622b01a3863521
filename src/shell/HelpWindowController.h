#pragma once

#include <QWidget>

#include <memory>

namespace pelmora {

class HelpViewController;
class PlatformContext;

// The Help window. It stays above normal windows; closing it hides it, and the next Help shows it again.
class HelpWindowController final : public QWidget {
 public:
  static std::unique_ptr<HelpWindowController> make(PlatformContext& context);

  explicit HelpWindowController(PlatformContext& context);

  HelpViewController* contentViewController() const { return content_; }

 private:
  HelpViewController* content_;
};

}  // namespace pelmora
