/*
 * Calls the entries of the default system table one by one and moves pointer-sized words through a
 * property buffer, checking result codes, byte count and cursor. Neither test needs a running
 * core.
 */
#include "core/public/bl_core_object.h"

#include <gtest/gtest.h>

#include "runtime/result.h"

namespace bv_oru {
namespace {

TEST(DefaultSystemTableTest, AnswersNotSupportedButForTheFrameworksQuietSlots) {
  const belvok::Operation* table = DefaultSystemTable();
  for (uint32_t slot = 0; slot < belvok::kDefaultSystemSlots; ++slot) {
    if (slot == 5) {
      EXPECT_EQ(reinterpret_cast<uint64_t (*)()>(table[slot])(), 0u);
    } else if (slot == 68) {
      EXPECT_FALSE(reinterpret_cast<bool (*)()>(table[slot])());
    } else {
      // Twelve slots answer 0 here; with slots 5 and 68 handled above, the remaining ones give the
      // error code.
      const bool zero = (slot >= 1 && slot <= 4) || (slot >= 13 && slot <= 15) || slot == 27 || slot == 62 ||
                        slot == 63 || slot == 80 || slot == 81;
      EXPECT_EQ(reinterpret_cast<oru::result_t (*)()>(table[slot])(), zero ? 0 : static_cast<oru::result_t>(0x800000C2))
          << slot;
    }
  }
}

TEST(PropertyBufferTest, ExchangesOneWordAndMovesTheCursor) {
  uintptr_t field = 0x1234;
  uintptr_t words[2] = {0, 0};
  // Room for exactly two words: two gets bring count to the full size, so the third is refused.
  belvok::PropertyBuffer get{words, sizeof words, 0, belvok::PropertyBuffer::kGet};
  EXPECT_EQ(get.Exchange(field), 0);
  EXPECT_EQ(get.Exchange(field), 0);
  EXPECT_EQ(words[1], 0x1234u);
  EXPECT_EQ(get.count, 2 * sizeof(uintptr_t));
  EXPECT_EQ(get.Exchange(field), static_cast<oru::result_t>(0x80000044));  // the capacity is used up

  uintptr_t value = 0x5678;
  belvok::PropertyBuffer set{&value, sizeof value, 0, 2};  // any mode but 0 and 3 sets
  EXPECT_EQ(set.Exchange(field), 0);
  EXPECT_EQ(field, 0x5678u);
  EXPECT_EQ(set.cursor, &value + 1);
  // One byte short of a word is already too little; nothing is transferred in part.
  belvok::PropertyBuffer short_set{&value, sizeof value - 1, 0, belvok::PropertyBuffer::kSet};
  EXPECT_EQ(short_set.Exchange(field), static_cast<oru::result_t>(0x80000044));
}

}  // namespace
}  // namespace bv_oru
