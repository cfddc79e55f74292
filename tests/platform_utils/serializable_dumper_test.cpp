#include "platform_utils/serializable_dumper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace diagnostics_text {
namespace {

TEST(SerializableDumperTest, NumberFormats) {
  EXPECT_EQ(FormatUnsignedAuto(7), "7");
  EXPECT_EQ(FormatUnsignedAuto(65536), "0x10000");
  EXPECT_EQ(FormatUnsignedAuto(65537), "65537 (0x10001)");
  EXPECT_EQ(FormatUnsignedAuto(0xFFFFFFFF), "0xffffffff");
  EXPECT_EQ(FormatSigned(-10), "-10 (0xfffffffffffffff6)");
  EXPECT_EQ(FormatSigned(-9), "-9");
  EXPECT_EQ(FormatUnsignedDecimal(65537), "65537");
  EXPECT_EQ(FormatUnsignedDecimal(65536), "0x10000");
  EXPECT_EQ(FormatUnsignedDecimal(3), "3");
}

TEST(SerializableDumperTest, FieldValuesByTypeTag) {
  const uint32_t u32 = 65537;
  const uint16_t u16 = 0x41;
  const int32_t i32 = -10;
  const uint8_t u8 = 0;
  const uint32_t yes = 1;
  const char ch = 'z';
  const char text[] = "abc";
  const char16_t wide[] = u"wide";
  const uint8_t odd[3] = {1, 2, 3};
  struct Case {
    uint32_t tag;
    const void* value;
    uint32_t size;
    std::string text;
    bool empty;
  } cases[] = {
      {4, &u32, 4, "65537 (0x10001)", false},
      {0xC, &u32, 4, "0x10001", false},
      {0xF, &i32, 4, "-10 (0xfffffffffffffff6)", false},
      {8, &u16, 2, "A (0x41)", false},
      {2, &u8, 1, "", true},
      {2, odd, 3, "", true},
      {6, &yes, 4, "true", false},
      {7, &ch, 1, "z", false},
      {9, text, sizeof(text), "\"abc\"", false},
      {9, nullptr, 0, "", true},
      {10, wide, sizeof(wide), "\"wide\"", false},
      {10, u"", 2, "", true},
      {0x99, &u32, 4, "", true},
  };
  for (const Case& c : cases) {
    const FieldText got = FormatFieldValue(c.tag, c.value, c.size);
    EXPECT_EQ(got.text, c.text) << c.tag;
    EXPECT_EQ(got.empty, c.empty) << c.tag;
  }
}

// A structure of the framework with three 32-bit fields.
class ThreeFields : public cSerializableOf<ThreeFields, cSerializable, 0x1234> {
 public:
  oru::result_t CopyFields(const ThreeFields&) { return oru::sOk; }
  uint32_t a = 0, b = 0, c = 0;
};

// The walk as the root makes it: the top name, the fields in order, a
// sequence of two elements under a named structure.
oru::result_t Walk(const cSerializable* structure, uint32_t serid, SerializationVisitor* visitor, const char* top) {
  EXPECT_EQ(serid, 0x1234u);
  const auto* s = static_cast<const ThreeFields*>(structure);
  visitor->NameTop(top);
  visitor->Field("a", 4, &s->a, 4);
  visitor->Field("b", 4, &s->b, 4);
  visitor->EnterStruct("list");
  visitor->Field("0", 4, &s->c, 4);
  visitor->Leave();
  char key[8] = {};
  visitor->KeyName(key, sizeof(key));
  EXPECT_STREQ(key, "key");
  EXPECT_EQ(visitor->BinaryBlock(nullptr, 0), oru::MakeResult(0x8000D002));
  return oru::sOk;
}

TEST(SerializableDumperTest, DumpsNonEmptyFieldsAndCountsTheEmptyOnes) {
  EXPECT_EQ(DumpSerializable(nullptr, &Walk), "(null)");
  ThreeFields zero;
  EXPECT_EQ(DumpSerializable(&zero, &Walk), "3 empty or null value(s)");
  ThreeFields all;
  all.a = 1;
  all.b = 65536;
  all.c = 12;
  EXPECT_EQ(DumpSerializable(&all, &Walk), "a = 1\n\tb = 0x10000\n\tlist[0] = 12 (0xc)\n\tand 0 empty or null value(s)");
  ThreeFields some;
  some.b = 2;
  EXPECT_EQ(DumpSerializable(&some, &Walk), "b = 2\n\tand 2 empty or null value(s)");
}

}  // namespace
}  // namespace diagnostics_text
