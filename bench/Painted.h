#pragma once

// Painting in the benchmarks of the window: a real paint is waited for and counted, never assumed.

#include "Comparison.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace pelmora::bench {

// Counts the paint events a widget receives, so that a benchmark can wait for a real paint and show how
// many it measured.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
  ~PaintCounter() override {
    if (widget_) widget_->removeEventFilter(this);
  }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::Paint) ++paints;
    return false;
  }

 private:
  QPointer<QWidget> widget_;
};

// Shows the window and runs the event loop until the platform has exposed it (a window that is not
// exposed is never painted, whatever repaint() is asked).
inline bool showExposed(QWidget& window) {
  window.show();
  return processUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10);
}

// Asks for a paint of `viewport` and runs the event loop until it has been painted once more.
inline bool paintNow(QWidget& viewport, PaintCounter& counter) {
  const int before = counter.paints;
  viewport.update();
  return processUntil([&] { return counter.paints > before; }, 10);
}

}  // namespace pelmora::bench
