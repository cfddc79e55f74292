#include "updates/byte_array.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ByteArray {
namespace {

using namespace std::string_view_literals;

TEST(ByteArrayTest, IndexOfTheFirstEqualByte) {
  EXPECT_EQ(IndexOf("Core;%X%;;av"sv, '%'), 5);
  EXPECT_EQ(IndexOf("Core;av"sv, '%'), -1);
  EXPECT_EQ(IndexOf(""sv, '%'), -1);
  EXPECT_EQ(IndexOf("a\0%"sv, '%'), 2);
  EXPECT_EQ(IndexOf("\xFF"sv, '\xFF'), 0);
}

}  // namespace
}  // namespace ByteArray
