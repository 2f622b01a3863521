/*
 * Shows an image in a Popover sized to fit it. The view keeps the image and puts it into its label
 * on refresh(), so a new image must be stored first; show() does both, then fixes the popover's
 * size and places it.
 */
#include "ImagePopover.h"

#include "Popover.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

ImagePopoverView::ImagePopoverView(QWidget* parent) : QWidget(parent), imageView_(new QLabel(this)) {
  setObjectName(u"ImagePopoverViewController"_s);
  imageView_->setObjectName(u"imageView"_s);
  imageView_->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(ImagePopover::kMargin, ImagePopover::kMargin, ImagePopover::kMargin,
                             ImagePopover::kMargin);
  layout->addWidget(imageView_);
}

void ImagePopoverView::refresh() {
  if (image) imageView_->setPixmap(QPixmap::fromImage(*image));
}

ImagePopover::ImagePopover() : view_(new ImagePopoverView()), popover_(new Popover(view_)) {}

ImagePopover::~ImagePopover() {
  // Deleted later, from the event loop, so an event still being handled inside the popover can
  // finish. The view is the popover's child and goes with it.
  popover_->hide();
  popover_->deleteLater();
}

void ImagePopover::show(const QImage& image, QWidget* view, const QRect& rect) {
  view_->image = image;
  view_->refresh();
  // In the image's own size, whatever its pixel ratio.
  const QSize imageSize = image.deviceIndependentSize().toSize();
  // Set before showRelativeTo(), which places by size: an image of 200 by 100 gives 210 by 110.
  popover_->setFixedSize(imageSize + QSize(2 * kMargin, 2 * kMargin));
  popover_->showRelativeTo(view, rect);
}

}  // namespace pelmora
