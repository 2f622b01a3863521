#include "desktop/AppStyle.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace pelmora::test {
namespace {

QImage drawn(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32); }

// The overflow arrow is made only when drawn, once for all copies, and looks as the style's own.
TEST(AppStyleTest, TheOverflowArrowIsMadeWhenFirstDrawnAndLooksAsTheStylesOwn) {
  int made = 0;
  const QIcon plain = QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
  const QIcon deferred = deferredIcon([&made, plain] {
    ++made;
    return plain;
  });
  const QIcon copy = deferred;  // NOLINT(performance-unnecessary-copy-initialization): copies share
  EXPECT_EQ(made, 0);
  EXPECT_EQ(drawn(copy), drawn(plain));
  EXPECT_EQ(drawn(deferred), drawn(plain));
  EXPECT_EQ(made, 1);

  const AppStyle style(QApplication::style()->name());
  for (const QStyle::StandardPixmap arrow :
       {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
    const QImage own = drawn(QApplication::style()->standardIcon(arrow));
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(drawn(style.standardIcon(arrow)), own) << arrow;
  }
}

}  // namespace
}  // namespace pelmora::test
