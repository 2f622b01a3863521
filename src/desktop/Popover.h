#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

namespace pelmora {

// The small window of the popovers: it shows its content beside a view without taking the keyboard focus
// or a grab, so the browser window stays active and its keys still reach the outline, and a click on
// one of its buttons is taken at once. It closes on a press anywhere else in the program (the press still
// reaches its target), when the program stops being the active application, and when the window of the
// view it points at is hidden.
//
// Qt makes a new native window at each showing: nothing may keep its window id.
class Popover final : public QWidget {
 public:
  // Room between the view's rectangle and the popover.
  static constexpr int kGap = 4;

  explicit Popover(QWidget* content);
  ~Popover() override;

  QWidget* content() const { return content_; }

  // Shows the popover beside the right edge of `rect` (in `view`'s coordinates; the whole view when
  // empty), or beside its left edge where the screen ends. Showing it again moves it.
  void showRelativeTo(QWidget* view, const QRect& rect = QRect());

  // Where a popover of `size` goes for a target rectangle (global coordinates) on a screen whose
  // available area is `screen`: right of the target, vertically centred on it, moved to the target's left
  // when it would cross the screen's right edge, and kept inside the screen.
  static QPoint placement(const QRect& target, const QSize& size, const QRect& screen);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool isInside(QObject* object) const;

  QWidget* content_;
  // The window of the view pointed at: its hiding closes the popover.
  QPointer<QWidget> targetWindow_;
  bool filtering_ = false;
};

}  // namespace pelmora
