/*
 * Checks Crc32 against fixed values, among them the standard check value 0xCBF43926 for
 * "123456789" and 0 for a text of size 0.
 */
#include "runtime/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace oru {
namespace {

TEST(Crc32Test, KnownValues) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {"ABC", 0xA3830348u},
      {"F6E5B43B-1D58-4CF2-895C-E6FBA746A3D4", 0xC3D378E9u},
  };
  for (const auto& [text, crc] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Crc32(text.data(), text.size()), crc);
  }
}

}  // namespace
}  // namespace oru
