#pragma once

#include <QWidget>

namespace pelmora {

class AboutViewController;

// The About window: a small fixed-size window with the version and the rights notice. Closing it hides
// it; the next About shows the same window.
class AboutWindowController final : public QWidget {
 public:
  AboutWindowController(const QString& version, const QString& build);

  AboutViewController* contentViewController() const { return content_; }

 private:
  AboutViewController* content_;
};

}  // namespace pelmora
