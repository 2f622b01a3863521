/*
 * Recognises image files by the extension in their path, and tints or shrinks images. The tint is
 * painted on a converted copy, so the caller's image stays unchanged. Shrinking takes its target
 * from resizedSize and draws the source into a new transparent image of that size in whole pixels.
 */
#include "ImageUtil.h"

#include <QColor>
#include <QPainter>
#include <QString>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

bool ImageUtil::isImage(const QString& path) {
  const QString name = path.section(u'/', -1);
  const qsizetype dot = name.lastIndexOf(u'.');
  // Index 0 is refused as well: ".png" is a hidden file's whole name, not an extension.
  if (dot <= 0) return false;
  const QStringView extension = QStringView(name).mid(dot + 1);
  return extension == u"png" || extension == u"jpg" || extension == u"jpeg" || extension == u"tiff" ||
         extension == u"gif" || extension == u"icns";
}

QImage ImageUtil::tint(const QImage& image, const QColor& color) {
  QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&tinted);
  // SourceAtop keeps the alpha of each pixel, so transparent areas stay transparent.
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  painter.fillRect(tinted.rect(), color);
  painter.end();
  return tinted;
}

QSizeF ImageUtil::resizedSize(QSizeF size, double maxSide) {
  const double w = size.width();
  const double h = size.height();
  if (w < maxSide && h < maxSide) return size;
  if (w > h) return {maxSide, h * maxSide / w};
  if (h > w) return {w * maxSide / h, maxSide};
  return {maxSide, maxSide};
}

QImage ImageUtil::resize(const QImage& image, double maxSide) {
  if (image.width() < maxSide && image.height() < maxSide) return image;
  const QSizeF size = resizedSize(image.size(), maxSide);
  // A thin image can round to nothing: 1000 by 2 with a limit of 100 gives 100 by 0.2, so the
  // height is raised to 1.
  const QSize pixels = size.toSize().expandedTo(QSize(1, 1));
  QImage resized(pixels, QImage::Format_ARGB32_Premultiplied);
  resized.fill(Qt::transparent);
  QPainter painter(&resized);
  // Low interpolation is enough for previews and small icons.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image);
  painter.end();
  return resized;
}

}  // namespace pelmora
