#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;

namespace pelmora {

class Popover;

// The content of an ImagePopover: the image at its own size, with a margin of 5 on every side.
class ImagePopoverView final : public QWidget {
 public:
  explicit ImagePopoverView(QWidget* parent = nullptr);

  QLabel* imageView() const { return imageView_; }

  std::optional<QImage> image;

  // Shows the stored image.
  void refresh();

 private:
  QLabel* imageView_;
};

// An image shown at its own size beside a view: the quick preview of the selected row.
class ImagePopover final {
 public:
  static constexpr int kMargin = 5;

  ImagePopover();
  ~ImagePopover();
  ImagePopover(const ImagePopover&) = delete;
  ImagePopover& operator=(const ImagePopover&) = delete;

  // Shows `image` beside `rect` of `view` (the whole view when empty), in a popover 10 wider and 10
  // higher than the image.
  void show(const QImage& image, QWidget* view, const QRect& rect = QRect());

  ImagePopoverView* imagePopoverView() const { return view_; }
  Popover* popover() const { return popover_; }

 private:
  ImagePopoverView* view_;
  Popover* popover_;
};

}  // namespace pelmora
