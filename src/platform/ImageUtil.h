#pragma once

#include <QImage>
#include <QSizeF>

class QColor;
class QString;

namespace pelmora {

// Image helpers of the local-folder rows. Pure functions of their arguments, safe on any thread.
class ImageUtil final {
 public:
  ImageUtil() = delete;

  // True when the name's extension is exactly png, jpg, jpeg, tiff, gif or icns (case-sensitive).
  static bool isImage(const QString& path);
  // A copy whose opaque parts take the colour.
  static QImage tint(const QImage& image, const QColor& color);
  // The size an image of `size` is drawn at so that its longer side is `maxSide`; the size itself when
  // both sides are below it (never scaled up).
  static QSizeF resizedSize(QSizeF size, double maxSide);
  // The image redrawn at resizedSize (its pixels round the size), or the image itself when both sides are
  // below the limit.
  static QImage resize(const QImage& image, double maxSide);
};

}  // namespace pelmora
