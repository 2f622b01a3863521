#pragma once

// Painting in the benchmarks of the window: a real paint is waited for and counted, never assumed.

#include "Comparison.h"

#include <QEvent>
#include <QPaintEvent>
#include <QRegion>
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

// Counts the paints of a widget and the rows they covered: the height of the painted bands over the row
// height.
class RowPaints final : public QObject {
 public:
  RowPaints(QWidget* widget, int rowHeight) : widget_(widget), rowHeight_(rowHeight) {
    widget->installEventFilter(this);
  }
  ~RowPaints() override { widget_->removeEventFilter(this); }
  int paints = 0;
  double rows = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::Paint) {
      ++paints;
      QRegion bands;
      for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
        bands += QRect(0, rect.y(), 1, rect.height());
      for (const QRect& band : bands) rows += static_cast<double>(band.height()) / rowHeight_;
    }
    return false;
  }

 private:
  QWidget* widget_;
  int rowHeight_;
};

}  // namespace pelmora::bench
