/*
 * Checks the two mappings between oru result codes and belvok error codes, row by row from tables
 * of input and expected output. Codes without a mapping pass through unchanged.
 */
#include "runtime/belvok_result.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace bv_oru {
namespace {

struct Case {
  uint32_t from;
  uint32_t to;
};

oru::result_t Code(uint32_t code) { return static_cast<oru::result_t>(code); }

TEST(BelvokResultTest, OruResultToBelvokError) {
  constexpr Case kCases[] = {
      {0x80000046, 0x80000046},
      {0x8000004C, 0x800000C5},
      {0x80010102, 0x800000C5},
      {0x80010103, 0x800000C5},
      {0x8000006B, 0x800000C2},
      {0x80010105, 0x800000D1},
      {1, 3},
      // Unchanged.
      {0, 0},
      {2, 2},
      {3, 3},
      {0x80000040, 0x80000040},
      {0x800000C5, 0x800000C5},
      {0xA6410002, 0xA6410002},
  };
  for (const auto& c : kCases) {
    // Names the failing row by its input in hex, the form used in the table.
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.from);
    EXPECT_EQ(OruResultToBelvokError(Code(c.from)), Code(c.to));
  }
}

// The two mappings are not inverses. 0x80010102 becomes 0x800000C5 on the way out and returns as
// 0x8000004C, and 2 goes out unchanged but comes back as 0.
TEST(BelvokResultTest, BelvokErrorToOruResult) {
  constexpr Case kCases[] = {
      {0x800000D1, 0x80010105},
      {0x800000C2, 0x8000006B},
      {0x800000C5, 0x8000004C},
      {0x8000D002, 0x8000004C},
      {1, 0},
      {2, 0},
      {3, 1},
      // Unchanged.
      {0x80000046, 0x80000046},
      {0, 0},
      {4, 4},
      {0x8000004C, 0x8000004C},
      {0x80010102, 0x80010102},
      {0x800000C3, 0x800000C3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.from);
    EXPECT_EQ(BelvokErrorToOruResult(Code(c.from)), Code(c.to));
  }
}

}  // namespace
}  // namespace bv_oru
