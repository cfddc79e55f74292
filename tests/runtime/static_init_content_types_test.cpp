#include "runtime/static_init_content_types.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace oru {
namespace {

struct IdCase {
  const char* name;
  uint32_t id;
};

const IdCase kIdCases[] = {
    {"ContentRead", 0x46792E81},
    {"ApplicationButton", 0x7AA59017},
    {"0x1A", 0x1A},
    {"0X1a", 0x1A},
    {"0x12345678", 0x12345678},
    {"0x", 0xC041DD02},    // too short: its CRC-32
    {"0xZZ", 0x40671361},  // not hexadecimal: its CRC-32
    {"", 0},
};

TEST(ContentTypeNameToIdTest, Table) {
  for (const IdCase& c : kIdCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContentTypeNameToId(c.name), c.id);
  }
}

TEST(ContentTypeNameToIdTest, LongHexadecimalNamesAreHashed) {
  // Eleven characters: past the literal form.
  EXPECT_NE(ContentTypeNameToId("0x123456789"), 0x23456789u);
  EXPECT_EQ(ContentTypeNameToId("0x123456789"), ContentTypeNameToId(std::string("0x123456789")));
}

TEST(ContentTypeNameToIdTest, ByteAbove127Throws) {
  try {
    (void)ContentTypeNameToId("Content\xc3\xa9");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No ASCII symbols in range is allowed");
  }
}

TEST(ContentTypeNameToIdTest, ConstantsAfterLoad) {
  EXPECT_EQ(kContentReadContentType, 0x46792E81u);
  EXPECT_EQ(kApplicationButtonContentType, 0x7AA59017u);
}

}  // namespace
}  // namespace oru
