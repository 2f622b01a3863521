#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class QLabel;
class QWidget;

namespace pelmora {

// A name shown in a small frameless window beside a view, as a hint while a drag hovers over it. It takes
// no focus and no input and stays above other windows.
class LabelPopover final {
 public:
  // Room between the view and the label.
  static constexpr int kGap = 20;

  explicit LabelPopover(const QString& text);
  ~LabelPopover();
  LabelPopover(const LabelPopover&) = delete;
  LabelPopover& operator=(const LabelPopover&) = delete;

  // Beside `view`: to its right, centred on its height; to its left when the label would leave the screen
  // that `view`'s window is on. Nothing when `view` has no window.
  void show(QWidget* view);
  void close();

  // Where a label of `size` goes beside `target` (global coordinates) on a screen of frame `screen`
  // (empty: no screen, no check).
  static QPoint placement(const QRect& target, const QSize& size, const QRect& screen);

  QWidget* window() const { return window_.get(); }
  QLabel* labelField() const { return labelField_; }

 private:
  std::unique_ptr<QWidget> window_;
  QLabel* labelField_ = nullptr;
};

}  // namespace pelmora
