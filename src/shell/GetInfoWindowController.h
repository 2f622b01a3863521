#pragma once

#include <QWidget>

class QScrollArea;

namespace pelmora {

class GetInfoViewController;

// A Get Info window. It offers no full screen. Closing it hides it, to be shown again by the next Get Info
// on its element; once that element is gone, closing it deletes it. It is as tall as what it shows while
// that fits on the screen, and scrolls beyond that.
class GetInfoWindowController final : public QWidget {
 public:
  GetInfoWindowController();

  GetInfoViewController* contentViewController() const { return content_; }
  QScrollArea* scrollView() const { return scrollView_; }

  // Sizes the window to what it shows now, no taller and no wider than its screen's work area leaves room
  // for with the frame, and moves it back inside that area where it would cross an edge.
  void fitToContent();
  // What the window manager's frame adds to the window's size: its own once it is framed, else that of
  // another Get Info window, else room kept for a frame. Placing and fitting both count with it, so that
  // a window placed inside the work area is not moved again when it is fitted.
  QSize decoration() const;

  // The element shown here is gone: a hidden window goes now, a shown one when the user closes it.
  void elementGone();
  bool isElementGone() const { return elementGone_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  GetInfoViewController* content_;
  QScrollArea* scrollView_;
  bool elementGone_ = false;
};

}  // namespace pelmora
