/*
 * Compares pairs of described structures and checks the list of differences and the traced errors.
 * Three small structures with hand-written field tables stand in for settings: S has one field of
 * each kind under test, T differs in type, and F contains a sequence whose count cannot be read.
 * Diffs() copies two values into holders and runs the comparison; Names() and Lines() reduce the
 * result and the trace to plain strings. The field tables decide both the order and the names of
 * the differences.
 */
#include "statistics/settings_comparer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/memory_tracer.h"
#include "runtime/result.h"
#include "statistics/public/statistics_records.h"

namespace statistics {
namespace comparer_test {

// The comparison sees these members through kSFields, not directly. A new member needs an entry
// there, or a change in it goes unnoticed.
struct S {
  uint32_t count = 0;
  DateTime when;
  oru::types::vector_t<DateTime> list;
  oru::types::vector_t<uint8_t> f;
  oru::string8_t text;
  bool flag = false;
  oru::variant_t value;
  oru::string16_t wide;
};
ORU_SER_OBJECT(S, 0x7A000001);

struct T {
  uint32_t other = 0;
};
ORU_SER_OBJECT(T, 0x7A000002);

// A sequence whose count cannot be read, after a plain field.
struct F {
  uint32_t first = 0;
  oru::types::vector_t<DateTime> broken;
  uint32_t last = 0;
};
ORU_SER_OBJECT(F, 0x7A000003);

namespace {
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;
// The entry for "when" points to this record, so it has to outlive the table; both have static
// storage.
constinit const oru::SerFieldDescriptor kDateTimeForm = oru::SerStructTypeRecord<DateTime>();
// The order of entries is the order in which differences are expected. SerEndField closes the
// table and has to stay last, since the table carries no length.
constinit const oru::SerFieldDescriptor kSFields[] = {
    oru::SerField(ser_type::kUInt32, "count", 0, ORU_SER_OFFSET_SIZE(S, count)),
    oru::SerTypedField(oru::serids::kDateTime, "when", ser_flags::kStructThroughTypeRecord,
                       ORU_SER_OFFSET_SIZE(S, when), &kDateTimeForm),
    oru::SerVectorField(oru::serids::kDateTime, "list", ser_flags::kStructVector, ORU_SER_OFFSET_SIZE(S, list),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<DateTime>>::kHelper),
    oru::SerVectorField(ser_type::kUInt8, "f", ser_flags::kVector, ORU_SER_OFFSET_SIZE(S, f),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<uint8_t>>::kHelper),
    oru::SerField(ser_type::kString8, "text", 0, ORU_SER_OFFSET_SIZE(S, text)),
    oru::SerField(ser_type::kBool, "flag", 0, ORU_SER_OFFSET_SIZE(S, flag)),
    oru::SerField(ser_type::kVariant, "value", 0, ORU_SER_OFFSET_SIZE(S, value)),
    oru::SerField(ser_type::kString16, "wide", 0, ORU_SER_OFFSET_SIZE(S, wide)),
    oru::SerEndField()};
// Each accessor fails, but size() alone returns 0x80000046. Finding that code in the trace proves
// that it was the count that failed, and not a later call on the sequence.
class FailingCountHelper final : public oru::SerVectorHelper {
 public:
  oru::result_t resize(void*, uint32_t) const override { return oru::eUnexpected; }
  oru::result_t size(void*, uint32_t*) const override { return static_cast<oru::result_t>(0x80000046); }
  oru::result_t at(void*, uint32_t, void**) const override { return oru::eUnexpected; }
  oru::result_t element_descriptor(const oru::SerObjDescriptor**) const override { return oru::eUnexpected; }
  oru::result_t element_size(uint32_t*) const override { return oru::eUnexpected; }
};
constinit const FailingCountHelper kFailingCount{};
// The broken field sits between two plain ones, so a test can tell what was compared before the
// failure from what comes after it.
constinit const oru::SerFieldDescriptor kFFields[] = {
    oru::SerField(ser_type::kUInt32, "first", 0, ORU_SER_OFFSET_SIZE(F, first)),
    oru::SerVectorField(oru::serids::kDateTime, "broken", ser_flags::kStructVector, ORU_SER_OFFSET_SIZE(F, broken),
                        &kFailingCount),
    oru::SerField(ser_type::kUInt32, "last", 0, ORU_SER_OFFSET_SIZE(F, last)),
    oru::SerEndField()};
constinit const oru::SerFieldDescriptor kTFields[] = {
    oru::SerField(ser_type::kUInt32, "other", 0, ORU_SER_OFFSET_SIZE(T, other)), oru::SerEndField()};
}  // namespace

ORU_PUBLISH_SER_OBJECT(S, "S", kSFields);
ORU_PUBLISH_SER_OBJECT(T, "T", kTFields);
ORU_PUBLISH_SER_OBJECT(F, "F", kFFields);

namespace {

class SettingsComparerTest : public ::testing::Test {
 protected:
  // Each value is cloned into a holder through its own descriptor, so A and B may be different
  // types. The first argument is the old value and the second the new one.
  template <class A, class B>
  SettingsDiffs Diffs(const A& a, const B& b) {
    oru::anydescrptr_holder_t<> x;
    x.clone_from(&a, oru::SerObjTraits<A>::descriptor, &allocator);
    oru::anydescrptr_holder_t<> y;
    y.clone_from(&b, oru::SerObjTraits<B>::descriptor, &allocator);
    return GetSettingsDiffs(&tracer, &allocator, &meta, x, y);
  }
  // The result keeps the order and any repeats, which matters because two differences can share
  // the name "value".
  static std::vector<std::string> Names(const SettingsDiffs& diffs) {
    std::vector<std::string> names;
    for (const auto& d : diffs) names.emplace_back(d.name.c_str());
    return names;
  }
  std::vector<std::string> Lines(uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : tracer.Lines())
      if (line.level == level) lines.push_back(line.text);
    return lines;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeMetaInfoProvider meta;
};

// The list has an element and the variant a value, so equality is decided on contents and not on
// two empty objects.
TEST_F(SettingsComparerTest, EqualValuesGiveNoDifference) {
  S a;
  a.count = 3;
  a.list.push_back(DateTime{5});
  a.text = oru::string8_t("x");
  a.value = oru::variant_t(oru::string16_t(u"v"));
  EXPECT_TRUE(Diffs(a, a).empty());
  EXPECT_EQ(Lines(300).size(), 1u);  // the byte vector's, compared or not
}

// list and f stay equal and give nothing. The other six fields give one entry each, and "value"
// appears twice: at index 1 for the DateTime inside when, at index 4 for the variant field. Only
// the position tells them apart.
TEST_F(SettingsComparerTest, EachChangedFieldGivesItsDifferenceInFieldOrder) {
  S a;
  S b;
  b.count = 4;
  b.when.value = 99;
  b.text = oru::string8_t("new");
  b.flag = true;
  b.value = oru::variant_t(uint32_t{7});
  b.wide = oru::string16_t(u"w");
  const SettingsDiffs diffs = Diffs(a, b);
  // The embedded DateTime's difference carries its own field's name.
  EXPECT_EQ(Names(diffs), (std::vector<std::string>{"count", "value", "text", "flag", "value", "wide"}));
  EXPECT_EQ(diffs[0].old_value.get<uint32_t>(), 0u);
  EXPECT_EQ(diffs[0].new_value.get<uint32_t>(), 4u);
  EXPECT_EQ(diffs[1].new_value.tag(), static_cast<uint32_t>(oru::variant_t::kDateTime));
  EXPECT_STREQ(diffs[2].new_value.get<oru::string8_t>().c_str(), "new");
  EXPECT_EQ(diffs[3].new_value.get<bool>(), true);
  // The old variant was never set, so it is reported as empty and not as a zero of the new type.
  EXPECT_TRUE(diffs[4].old_value.is_empty());
  EXPECT_EQ(diffs[4].new_value.get<uint32_t>(), 7u);
}

// longer has the same first element but two in all; changed has one element with another value.
// Both give a single entry for the whole sequence, with no values and no index of the element that
// differs.
TEST_F(SettingsComparerTest, ASequenceOfAnotherLengthOrContentIsOneDifferenceWithoutValues) {
  S a;
  a.list.push_back(DateTime{1});
  S longer;
  longer.list.push_back(DateTime{1});
  longer.list.push_back(DateTime{2});
  S changed;
  changed.list.push_back(DateTime{3});
  for (const S* b : {&longer, &changed}) {
    const SettingsDiffs diffs = Diffs(a, *b);
    ASSERT_EQ(Names(diffs), std::vector<std::string>{"list"});
    EXPECT_TRUE(diffs[0].old_value.is_empty());
    EXPECT_TRUE(diffs[0].new_value.is_empty());
  }
}

// f differs, empty against one byte, but gives no difference: a byte vector is an unsupported
// kind. The error is traced and handled per field, so text, which comes after f, is still
// reported.
TEST_F(SettingsComparerTest, AnUnsupportedFieldIsTracedAndTheFieldsAfterItStillCompared) {
  S a;
  S b;
  b.f.push_back(1);
  b.text = oru::string8_t("t");
  const SettingsDiffs diffs = Diffs(a, b);
  EXPECT_EQ(Names(diffs), std::vector<std::string>{"text"});
  const auto lines = Lines(300);
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected =
      "Got UnsupportedFieldError in GetSettingsDiffsImpl('type S field f'): UnsupportedFieldError - "
      "\"Unsupported field type\" struct 'S': field 'f' (flags 0x00002000, id 0x0000000f): ";
  // Only the beginning is compared, because the line goes on after the last colon with text this
  // test does not fix.
  EXPECT_EQ(lines[0].substr(0, expected.size()), expected) << lines[0];
}

// The structures are not compared field by field. One entry without values is given, and its name
// is that of the first argument's type, S, not T.
TEST_F(SettingsComparerTest, ValuesOfTwoStructureTypesGiveOneDifferenceNamedAfterTheCurrentOne) {
  S a;
  T b;
  const SettingsDiffs diffs = Diffs(a, b);
  ASSERT_EQ(Names(diffs), std::vector<std::string>{"S"});
  EXPECT_TRUE(diffs[0].old_value.is_empty());
  EXPECT_TRUE(diffs[0].new_value.is_empty());
}

// Unlike an unsupported field, a failing accessor ends the whole comparison. The difference in
// first is kept, while last is never reached although it went from 0 to 2.
TEST_F(SettingsComparerTest, AFailingAccessorEndsTheComparisonKeepingWhatWasFound) {
  F a;
  F b;
  b.first = 1;
  b.last = 2;
  const SettingsDiffs diffs = Diffs(a, b);
  EXPECT_EQ(Names(diffs), std::vector<std::string>{"first"});
  const auto lines = Lines(300);
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected = "Got exception in GetSettingsDiffs('F'): CheckResultFailedException - 0x80000046";
  EXPECT_EQ(lines[0].substr(0, expected.size()), expected) << lines[0];
  EXPECT_NE(lines[0].find("oru_settings_comparer/detail/fields(243)"), std::string::npos) << lines[0];
}

// Null names give "unknown struct" and "unknown field", without the quotes that real names get.
// The field id 99 is printed as 0x00000063.
TEST_F(SettingsComparerTest, TheErrorDescribesAStructureAndAFieldWithoutNames) {
  static const oru::SerFieldDescriptor kField = oru::SerField(99, nullptr, 0, 0, 4);
  static const oru::SerObjDescriptor kNameless{0x1234, nullptr, 4, nullptr, nullptr};
  const UnsupportedFieldError error(&kNameless, &kField, "file", 1);
  EXPECT_STREQ(error.what(), "UnsupportedFieldError");
  EXPECT_EQ(error.result(), static_cast<oru::result_t>(0x8000004B));
  const oru::string16_t text = error.GetMessageText();
  const std::u16string expected = u"\"Unsupported field type\" unknown struct: unknown field (flags 0x00000000, id 0x00000063): ";
  EXPECT_EQ(std::u16string(text.c_str()).substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace comparer_test
}  // namespace statistics
