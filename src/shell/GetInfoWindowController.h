#pragma once

#include <QWidget>

namespace pelmora {

class GetInfoViewController;

// A Get Info window. It offers no full screen. Closing it hides it, to be shown again by the next Get Info
// on its element; once that element is gone, closing it deletes it.
class GetInfoWindowController final : public QWidget {
 public:
  GetInfoWindowController();

  GetInfoViewController* contentViewController() const { return content_; }

  // The element shown here is gone: a hidden window goes now, a shown one when the user closes it.
  void elementGone();
  bool isElementGone() const { return elementGone_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  GetInfoViewController* content_;
  bool elementGone_ = false;
};

}  // namespace pelmora
