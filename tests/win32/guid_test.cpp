/*
 * Checks the text form of a GUID and the making of new ones. A fixed value pins the layout, digit
 * case and exact buffer size, and random ones are checked by their marker bits.
 */
#include "win32/system/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/system/call_faults.h"

namespace win32 {
namespace {

TEST(GuidTest, TextIsBracedUpperCaseGroups) {
  const GUID guid{0x0123ABCD, 0x4EF5, 0x0607, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x0a, 0xff}};
  char16_t text[39] = {};
  EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{0123ABCD-4EF5-0607-89AB-CDEF01020AFF}");
  // The text is 38 characters and needs 39 with its terminator; the mark shows that a refused call
  // writes nothing at the start.
  char16_t small[38] = {u'x'};
  EXPECT_EQ(StringFromGUID2(guid, small, 38), 0);
  EXPECT_EQ(small[0], u'x');
}

TEST(GuidTest, NewGuidsAreRandomVersionFour) {
  GUID a{};
  GUID b{};
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  // The top four bits of Data3 hold the version, 4, and the top two bits of Data4[0] hold the
  // variant, binary 10.
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
  {
    ScopedCallFailure failure("CoCreateGuid", 0x80004005);
    EXPECT_EQ(static_cast<uint32_t>(CoCreateGuid(&a)), 0x80004005u);
  }
  ScopedCallFailure failure("StringFromGUID2", 8);
  char16_t text[39] = {};
  EXPECT_EQ(StringFromGUID2(a, text, 39), 0);
}

}  // namespace
}  // namespace win32
