/*
 * Checks the image helpers (scaling to a longest side, recognising image names, tinting) and the
 * choice of the screen under the pointer. Images are built in memory and names are plain strings,
 * so no file is read. The screen choice is tested on a list of rectangles, because the real
 * pointer position is not under the test's control.
 */
#include "platform/ImageUtil.h"
#include "platform/ScreenContainingMouse.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QScreen>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(ImageUtilTest, ResizeBringsTheLongerSideToTheLimitAndNeverScalesUp) {
  struct Case {
    QSize source;
    double maxSide;
    // The exact size, fractions included; the image itself gets the whole numbers in pixels.
    QSizeF expected;
    QSize pixels;
    bool sameImage;
  };
  // 500x800 at 300 gives a width of 500 * 300 / 800 = 187.5, which becomes 188 pixels. For 1x900
  // the width of a third still yields one pixel, since an image of width 0 would be null. At
  // exactly the limit the size stays but a new image comes back.
  const Case cases[] = {
      {{2000, 1000}, 1000, {1000, 500}, {1000, 500}, false}, {{500, 800}, 300, {187.5, 300}, {188, 300}, false},
      {{200, 100}, 300, {200, 100}, {200, 100}, true},       {{300, 300}, 300, {300, 300}, {300, 300}, false},
      {{1, 900}, 300, {1.0 / 3.0, 300}, {1, 300}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height() << " at " << c.maxSide);
    QImage source(c.source, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::blue);
    EXPECT_EQ(ImageUtil::resizedSize(source.size(), c.maxSide), c.expected);
    const QImage resized = ImageUtil::resize(source, c.maxSide);
    EXPECT_EQ(resized.size(), c.pixels);
    // Copies of a QImage that share their data have the same cache key, so this tells whether the
    // source came back untouched.
    EXPECT_EQ(resized.cacheKey() == source.cacheKey(), c.sameImage);
    EXPECT_EQ(QColor(resized.pixel(resized.width() / 2, resized.height() / 2)), QColor(Qt::blue));
  }
}

TEST(ImageUtilTest, OnlyExactImageExtensionsCount) {
  for (const QString& yes : {u"photo.jpg"_s, u"/a/icon.icns"_s, u"x.png"_s, u"x.jpeg"_s, u"x.tiff"_s, u"x.gif"_s})
    EXPECT_TRUE(ImageUtil::isImage(yes)) << yes.toStdString();
  // Case matters, and the extension must belong to the last path component and follow a base name.
  for (const QString& no : {u"photo.JPG"_s, u"noextension"_s, u"x.tif"_s, u"/a.png/file"_s, u".png"_s})
    EXPECT_FALSE(ImageUtil::isImage(no)) << no.toStdString();
}

TEST(ImageUtilTest, TintColoursOnlyTheOpaqueParts) {
  QImage image(4, 1, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setPixelColor(0, 0, Qt::black);
  const QImage tinted = ImageUtil::tint(image, Qt::red);
  EXPECT_EQ(tinted.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(tinted.pixelColor(1, 0).alpha(), 0);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));
}

TEST(ScreenContainingMouseTest, TheFirstFrameHoldingThePointWins) {
  // The frames touch without overlapping: x = 1279 is the last column of the first, 1280 the first
  // of the second.
  const QList<QRect> two = {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
  EXPECT_EQ(frameContaining(two, QPoint(2000, 500)), 1);
  EXPECT_EQ(frameContaining(two, QPoint(10, 10)), 0);
  EXPECT_EQ(frameContaining(two, QPoint(-5, 10)), std::nullopt);
  EXPECT_EQ(frameContaining({}, QPoint(0, 0)), std::nullopt);
  // The offscreen platform has one screen, at the origin; where the pointer is does not matter here.
  QScreen* screen = screenContainingMouse();
  if (screen != nullptr) {
    EXPECT_TRUE(QGuiApplication::screens().contains(screen));
  }
}

}  // namespace
