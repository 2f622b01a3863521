/*
 * Checks a holder that has one image or none, through assignment, replacement, moving and reset.
 */
#include "platform/OptionalImage.h"

#include <gtest/gtest.h>

using namespace pelmora;

namespace {

TEST(OptionalImageTest, HoldsOneImageUntilReset) {
  OptionalImage holder;
  EXPECT_FALSE(holder);
  holder = QImage(4, 2, QImage::Format_RGB32);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->size(), QSize(4, 2));
  holder = QImage(1, 3, QImage::Format_RGB32);
  EXPECT_EQ((*holder).size(), QSize(1, 3)) << "assigning replaces the image";
  OptionalImage moved = std::move(holder);
  EXPECT_TRUE(moved);
  // Nothing is assumed about the moved-from holder; reset is called on it all the same.
  holder.reset();
  moved.reset();
  EXPECT_FALSE(moved);
  moved = QImage(2, 2, QImage::Format_RGB32);
  EXPECT_EQ(moved->size(), QSize(2, 2));
}

}  // namespace
