#pragma once

// What a row cell painted, read back from the pixels of its outline. Header only: the browser test folder
// compiles only its *Test.cpp files.

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace pelmora::test {

using namespace Qt::Literals::StringLiterals;

// Which pixels of an area carry ink: a drawn control over the row's background.
struct Ink {
  int width = 0;
  int height = 0;
  std::vector<bool> on;

  int count() const { return static_cast<int>(std::count(on.begin(), on.end(), true)); }
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && on[y * width + x]; }
};

// The colour most pixels of the image have: the background under thin strokes.
inline QColor commonColour(const QImage& image) {
  QHash<QRgb, int> seen;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++seen[image.pixel(x, y)];
  QRgb best = 0;
  int most = -1;
  for (auto it = seen.cbegin(); it != seen.cend(); ++it)
    if (it.value() > most) std::tie(best, most) = std::pair{it.key(), it.value()};
  return QColor::fromRgba(best);
}

// The pixels of a painted area that stand out clearly from its background.
inline Ink inkOf(const QImage& painted) {
  const QColor background = commonColour(painted);
  Ink ink{painted.width(), painted.height(), {}};
  ink.on.resize(static_cast<size_t>(painted.width() * painted.height()));
  for (int y = 0; y < painted.height(); ++y)
    for (int x = 0; x < painted.width(); ++x) {
      const QColor pixel = painted.pixelColor(x, y);
      const int distance = std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green()) +
                           std::abs(pixel.blue() - background.blue());
      ink.on[static_cast<size_t>(y * painted.width() + x)] = distance > 90;
    }
  return ink;
}

// The pixels an icon covers when it is drawn alone into `size`, as the cells draw it.
inline Ink inkOf(const QIcon& icon, const QSize& size) {
  QImage alone(size, QImage::Format_ARGB32_Premultiplied);
  alone.fill(Qt::transparent);
  {
    QPainter painter(&alone);
    icon.paint(&painter, QRect(QPoint(), size));
  }
  Ink ink{size.width(), size.height(), {}};
  ink.on.resize(static_cast<size_t>(size.width() * size.height()));
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      ink.on[static_cast<size_t>(y * size.width() + x)] = qAlpha(alone.pixel(x, y)) > 96;
  return ink;
}

// How well two shapes agree: the pixels both cover over those either covers (1 for the same shape).
inline double overlap(const Ink& a, const Ink& b) {
  if (a.width != b.width || a.height != b.height) return 0;
  int both = 0;
  int either = 0;
  for (size_t i = 0; i < a.on.size(); ++i) {
    both += a.on[i] && b.on[i];
    either += a.on[i] || b.on[i];
  }
  return either == 0 ? 0 : static_cast<double>(both) / either;
}

// The images the cells draw their controls with.
inline QIcon rowImage(const QString& name) { return QIcon(u":/icons/"_s + name); }
inline QStringList controlImages() {
  return {u"xTemplate"_s,          u"downCaretTemplate"_s, u"bangTemplate"_s, u"touchBarDownloadTemplate"_s,
          u"uploadFileTemplate"_s, u"starTemplate"_s};
}

// Which of the control images the painted area shows best; empty when it shows none well (a third of the
// strokes agreeing at least).
inline QString shownImage(const QImage& painted) {
  const Ink ink = inkOf(painted);
  QString best;
  double bestOverlap = 1.0 / 3;
  const QStringList names = controlImages();
  for (const QString& name : names) {
    const double agreeing = overlap(ink, inkOf(rowImage(name), painted.size()));
    if (agreeing > bestOverlap) std::tie(best, bestOverlap) = std::pair{name, agreeing};
  }
  return best;
}

}  // namespace pelmora::test
