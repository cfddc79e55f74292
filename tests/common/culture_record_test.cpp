/*
 * Checks that a culture record made from two empty strings holds the value 8, and that a record
 * keeps both strings it was given.
 */
#include "common/culture_record.h"

#include <gtest/gtest.h>

namespace {

TEST(CultureRecordTest, ARecordOfTwoEmptyStringsHoldsEight) {
  const rebranding::CultureRecord record{oru::string8_t(), oru::string8_t()};
  EXPECT_EQ(record.value, 8u);
  EXPECT_TRUE(record.first.empty());
  EXPECT_TRUE(record.second.empty());
  const rebranding::CultureRecord copied{oru::string8_t("de"), oru::string8_t("DE")};
  EXPECT_EQ(copied.first.view(), "de");
  EXPECT_EQ(copied.second.view(), "DE");
}

}  // namespace
