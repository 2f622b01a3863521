#include "platform/PackedOptional.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace pelmora {
namespace {

// Every real value, the empty file's 0 and the epoch's 0 among them, must come back as a value; only
// none reads as none.
TEST(PackedOptionalTest, EveryValueComesBackAndOnlyNoneIsNone) {
  for (const qint64 value :
       {qint64(0), qint64(-1), qint64(1), std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min() + 1}) {
    SCOPED_TRACE(value);
    const PackedOptional<qint64> size = value;
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, value);
    EXPECT_EQ(std::optional<qint64>(size), value);
    const PackedOptional<Timestamp> date = Timestamp::fromNanos(value);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->nanos, value);
    EXPECT_EQ(date, std::optional<Timestamp>(Timestamp::fromNanos(value)));
  }
  PackedOptional<qint64> none = std::nullopt;
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(std::optional<qint64>(none), std::nullopt);
  EXPECT_EQ(none, std::optional<qint64>());
  EXPECT_NE(none, qint64(0)) << "none is no size, not even 0";
  EXPECT_EQ(none.value_or(7), 7);
  none = qint64(5);
  none.reset();
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace pelmora
