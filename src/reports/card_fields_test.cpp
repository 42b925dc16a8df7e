// The hours of a card's minutes as the commands write them.
#include "reports/card_fields.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

std::string printed_hours(std::int64_t minutes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(minutes) / 60.0);
  return text;
}

// Two decimals of minutes / 60, rounded as printf rounds them, for every
// minute count a card or a total can hold and far beyond.
TEST(CardFieldsTest, HoursAreMinutesOverSixtyWithTwoDecimals) {
  EXPECT_EQ(hours_text(0), "0.00");
  EXPECT_EQ(hours_text(90), "1.50");
  EXPECT_EQ(hours_text(1), "0.02");
  EXPECT_EQ(hours_text(-1), "-0.02");
  for (std::int64_t m = -20000; m <= 200000; ++m) ASSERT_EQ(hours_text(m), printed_hours(m)) << m;
  const std::int64_t big = std::int64_t{1} << 40;
  for (std::int64_t m : {big - 1, big, -(big - 1), -big, big * 1000 + 7, std::int64_t{999999999999}})
    EXPECT_EQ(hours_text(m), printed_hours(m)) << m;
}

}  // namespace
