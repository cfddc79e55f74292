/*
 * Formats sixteen bytes as hyphenated upper-case hexadecimal and parses such text back, reusing
 * the formatter to check what the parser stored.
 */
#include "runtime/uuid_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace oru {
namespace {

// Bytes print in array order: 00 11 22 33 gives 00112233, where a little-endian first group would
// read 33221100.
TEST(UuidTextTest, BytesInStoredOrderUpperCaseGrouped) {
  const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::string(UuidToString8(bytes).c_str()), "00112233-4455-6677-8899-AABBCCDDEEFF");
}

// The accepted rows have an unmatched brace, lower-case digits or no hyphens, and they all yield
// the same sixteen bytes.
TEST(UuidTextTest, ParsesWithAnOptionalBraceAndRejectsShortTexts) {
  struct Case {
    const char* text;
    bool parses;
  };
  for (const Case& c : {Case{"{00112233-4455-6677-8899-AABBCCDDEEFF", true},
                        Case{"00112233-4455-6677-8899-aabbccddeeff}", true},
                        Case{"00112233445566778899AABBCCDDEEFF", true},
                        Case{"00112233-4455-6677-8899-AABBCCDDEE", false},
                        Case{"0011223G-4455-6677-8899-AABBCCDDEEFF", false},
                        Case{"", false}}) {
    uint8_t bytes[16] = {};
    const std::string text = c.text;
    if (c.parses) {
      UuidFromString8(text.data(), text.size(), bytes);
      EXPECT_EQ(std::string(UuidToString8(bytes).c_str()), "00112233-4455-6677-8899-AABBCCDDEEFF") << c.text;
      continue;
    }
    // A plain try block lets the message be compared as well as the exception type.
    try {
      UuidFromString8(text.data(), text.size(), bytes);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid GUID.");
    }
  }
}

}  // namespace
}  // namespace oru
