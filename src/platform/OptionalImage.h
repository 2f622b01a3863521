#pragma once

#include <QImage>

#include <memory>
#include <utility>

namespace pelmora {

// An image or none, as std::optional<QImage> reads, kept behind one pointer: most holders stay empty, and
// an empty one then costs a pointer instead of a whole QImage.
class OptionalImage {
 public:
  OptionalImage() = default;
  OptionalImage(OptionalImage&&) noexcept = default;
  OptionalImage& operator=(OptionalImage&&) noexcept = default;
  // Takes the image, into the holder's block when it has one.
  OptionalImage& operator=(QImage image) {
    if (image_)
      *image_ = std::move(image);
    else
      image_ = std::make_unique<QImage>(std::move(image));
    return *this;
  }

  bool has_value() const { return image_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Only while there is an image.
  QImage& operator*() { return *image_; }
  const QImage& operator*() const { return *image_; }
  QImage* operator->() { return image_.get(); }
  const QImage* operator->() const { return image_.get(); }
  void reset() { image_.reset(); }

 private:
  std::unique_ptr<QImage> image_;
};

}  // namespace pelmora
