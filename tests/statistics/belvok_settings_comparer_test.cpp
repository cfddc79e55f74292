#include "statistics/belvok_settings_comparer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "belvok_host/belvok_objects.h"
#include "belvok_host/root_services.h"
#include "belvok_host/structure_operations.h"
#include "doubles/loaded_belvok_root.h"
#include "core/public/belvok_object_ops.h"
#include "runtime/ser_descriptor.h"
#include "statistics/public/belvok_structure_operations.h"
#include "statistics/belvok_structures.h"

namespace statistics {
namespace {

constexpr uint32_t kSettingsType = 0x7B0100;
constexpr uint32_t kOtherType = 0x7B0101;
constexpr uint32_t kElementType = 0x7B0102;

struct Element {
  uint32_t f = 0;
};
struct RawVector {
  Element* data = nullptr;
  uint32_t bytes = 0;
};

class cCompared : public cSerializableOf<cCompared, cSerializable, kSettingsType> {
 public:
  uint32_t count = 0;
  RawVector v;
  const char* text = nullptr;
  uint32_t* pointed = nullptr;
  oru::result_t CopyFields(const cCompared&) noexcept { return oru::sOk; }
};
class cUnrelated : public cSerializableOf<cUnrelated, cSerializable, kOtherType> {
 public:
  oru::result_t CopyFields(const cUnrelated&) noexcept { return oru::sOk; }
};

uint32_t OffsetOf(const void* structure, const void* field) {
  return static_cast<uint32_t>(static_cast<const char*>(field) - static_cast<const char*>(structure));
}

class BelvokSettingsComparerTest : public ::testing::Test {
 protected:
  BelvokSettingsComparerTest() {
    const cCompared& s = a;
    using oru::SerField;
    records = {SerField(0x04, "count", 0, OffsetOf(&s, &s.count), 4),
               SerField(kElementType, "v", 0x20, OffsetOf(&s, &s.v), sizeof(RawVector)),
               SerField(0x09, "text", 0, OffsetOf(&s, &s.text), sizeof(void*)),
               SerField(0x04, "pointed", 0x10, OffsetOf(&s, &s.pointed), sizeof(void*)),
               oru::SerEndField()};
    element_records = {SerField(0x04, "f", 0, 0, 4), oru::SerEndField()};
    auto services = belvok_host::RootServicesOf(loaded.root);
    services->AddFieldRecords(kSettingsType, records.data());
    services->AddFieldRecords(kElementType, element_records.data());
    belvok_host::StructureTypesOf(loaded.root)->AddTypeSize(kElementType, sizeof(Element));
  }

  static std::vector<std::string> Names(const SettingsDiffs& diffs) {
    std::vector<std::string> names;
    for (const auto& d : diffs) names.emplace_back(d.name.c_str());
    return names;
  }
  static bool NoValues(const SettingsDiff& d) { return d.old_value.is_empty() && d.new_value.is_empty(); }

  oru::test::LoadedBelvokRoot loaded;
  std::vector<oru::SerFieldDescriptor> records;
  std::vector<oru::SerFieldDescriptor> element_records;
  cCompared a;
  cCompared b;
};

TEST_F(BelvokSettingsComparerTest, IdenticalOrUnrelatedStructuresGiveOneSettingsWithoutValues) {
  const cUnrelated other;
  for (const cSerializable* next : {static_cast<const cSerializable*>(&b), static_cast<const cSerializable*>(&other)}) {
    const SettingsDiffs diffs = GetBelvokSettingsDiffs(&a, next);
    ASSERT_EQ(Names(diffs), std::vector<std::string>{"settings"});
    EXPECT_TRUE(NoValues(diffs[0]));
  }
}

TEST_F(BelvokSettingsComparerTest, AChangedNumberIsNamedByItsPathWithBothValues) {
  b.count = 5;
  const SettingsDiffs diffs = GetBelvokSettingsDiffs(&a, &b);
  ASSERT_EQ(Names(diffs), std::vector<std::string>{"settings.count"});
  EXPECT_EQ(diffs[0].old_value.get<uint32_t>(), 0u);
  EXPECT_EQ(diffs[0].new_value.get<uint32_t>(), 5u);
}

TEST_F(BelvokSettingsComparerTest, AVectorIsReportedOnceWithoutValuesAndNeverItsElement) {
  Element one[1] = {{1}};
  Element two[2] = {{1}, {2}};
  Element changed[2] = {{1}, {3}};
  struct Case {
    RawVector old_vector;
    RawVector new_vector;
  };
  const Case cases[] = {
      {{one, sizeof(one)}, {two, sizeof(two)}},
      {{two, sizeof(two)}, {changed, sizeof(changed)}},
  };
  for (const Case& c : cases) {
    a.v = c.old_vector;
    b.v = c.new_vector;
    const SettingsDiffs diffs = GetBelvokSettingsDiffs(&a, &b);
    ASSERT_EQ(Names(diffs), std::vector<std::string>{"settings.v"});
    EXPECT_TRUE(NoValues(diffs[0]));
  }
  a.v = {two, sizeof(two)};
  b.v = {two, sizeof(two)};
  EXPECT_EQ(Names(GetBelvokSettingsDiffs(&a, &b)), std::vector<std::string>{"settings"});
  a.v = {};
  b.v = {};
}

TEST_F(BelvokSettingsComparerTest, APointerNullOnOneSideIsReportedWithoutValues) {
  uint32_t value = 3;
  b.pointed = &value;
  const SettingsDiffs diffs = GetBelvokSettingsDiffs(&a, &b);
  ASSERT_EQ(Names(diffs), std::vector<std::string>{"settings.pointed"});
  EXPECT_TRUE(NoValues(diffs[0]));

  uint32_t other = 4;
  a.pointed = &other;
  const SettingsDiffs pointed = GetBelvokSettingsDiffs(&a, &b);
  ASSERT_EQ(Names(pointed), std::vector<std::string>{"settings.pointed"});
  EXPECT_EQ(pointed[0].new_value.get<uint32_t>(), 3u);
}

TEST_F(BelvokSettingsComparerTest, EightBitTextsGoAsSixteenBitStrings) {
  a.text = "proxy1";
  b.text = "proxy2";
  const SettingsDiffs diffs = GetBelvokSettingsDiffs(&a, &b);
  ASSERT_EQ(Names(diffs), std::vector<std::string>{"settings.text"});
  EXPECT_EQ(std::u16string(diffs[0].old_value.get<oru::string16_t>().c_str()), u"proxy1");
  EXPECT_EQ(std::u16string(diffs[0].new_value.get<oru::string16_t>().c_str()), u"proxy2");

  b.text = nullptr;
  const SettingsDiffs missing = GetBelvokSettingsDiffs(&a, &b);
  ASSERT_EQ(Names(missing), std::vector<std::string>{"settings.text"});
  EXPECT_TRUE(NoValues(missing[0]));
}

TEST_F(BelvokSettingsComparerTest, PathsNameElementsByNumberAndNamelessFieldsByOrdinal) {
  struct Case {
    std::vector<BelvokPathStep> steps;
    std::string path;
  };
  const Case cases[] = {
      {{{"v", 0x20, 1}, {"v", 0, 2}, {"f", 0, 0}}, "settings.v[2].f"},
      {{{nullptr, 0, 3}}, "settings[3]"},
      {{{"", 0x80, 3}, {"inner", 0, 0}}, "settings.inner"},
      {{}, "settings"},
  };
  for (const Case& c : cases) EXPECT_EQ(BelvokSettingsPath(c.steps), c.path);
}

TEST_F(BelvokSettingsComparerTest, TheRootComparesStructuresOverTheirRecords) {
  namespace bs = statistics::belvok_structures;
  EXPECT_GE(bs::Compare(&a, &b), 0);
  b.count = 1;
  EXPECT_LT(bs::Compare(&a, &b), 0);
  const cUnrelated other;
  EXPECT_EQ(bs::Compare(&other, &other), 0);
  EXPECT_LT(bs::Compare(&a, &other), 0);
  EXPECT_EQ(bs::SizeOf(kElementType), sizeof(Element));
  EXPECT_EQ(bs::SizeOf(0x04), 4u);
  EXPECT_EQ(bs::SizeOf(0x7B0999), 0u);
}

// A structure with one framework object, as settings hold one.
constexpr uint32_t kObjectHolderType = 0x7B0103;
class cObjectHolder : public cSerializableOf<cObjectHolder, cSerializable, kObjectHolderType> {
 public:
  belvok::ObjectRef* object = nullptr;
  oru::result_t CopyFields(const cObjectHolder&) noexcept { return oru::sOk; }
};

TEST_F(BelvokSettingsComparerTest, ObjectsCompareByTheirBytesOrTheirTextsNotByIdentity) {
  const cObjectHolder layout;
  const std::vector<oru::SerFieldDescriptor> holder_records = {
      oru::SerField(0x32, "object", 0, OffsetOf(&layout, &layout.object), sizeof(void*)), oru::SerEndField()};
  belvok_host::RootServicesOf(loaded.root)->AddFieldRecords(kObjectHolderType, holder_records.data());
  belvok_host::ChildObjects& objects = loaded.root.Objects();
  const auto make = [&](uint32_t interface) {
    belvok::ObjectRef* made = nullptr;
    EXPECT_EQ(objects.CreateChild(loaded.root.Object(), &made, interface), 0);
    return made;
  };
  const auto set = [](belvok::ObjectRef* object, uint32_t id, void* value) {
    ASSERT_EQ(belvok::SystemOperation<belvok::SetPointerPropertyOp>(object, belvok::kOpSetPointerProperty)(
                  belvok::SystemOf(object), id, value),
              0);
  };
  const auto data = [&](std::vector<uint8_t> bytes, uintptr_t identity = 7) {
    belvok::ObjectRef* object = make(belvok::kInterfaceDataObject);
    EXPECT_EQ(objects.SetData(object, std::move(bytes)), 0);
    set(object, belvok::kPropertyObjectIdentity, reinterpret_cast<void*>(identity));
    return object;
  };
  cStringObj texts[3] = {cStringObj(u"proxy.test"), cStringObj(u"proxy.test"), cStringObj(u"other.test")};
  const auto text = [&](cStringObj& string) {
    belvok::ObjectRef* object = make(belvok::kInterfaceStringObject);
    set(object, belvok::kPropertyStringObjectText, &string);
    return object;
  };
  belvok::ObjectRef* same = data({1, 2, 3});
  const struct {
    const char* name;
    belvok::ObjectRef* a;
    belvok::ObjectRef* b;
    bool differ;
  } cases[] = {
      {"one object", same, same, false},
      {"both null", nullptr, nullptr, false},
      {"one null", same, nullptr, true},
      {"equal bytes", data({1, 2, 3}), data({1, 2, 3}), false},
      {"empty data", data({}), data({}), false},
      {"other bytes", data({1, 2, 3}), data({1, 2, 4}), true},
      {"other size", data({1, 2, 3}), data({1, 2}), true},
      {"other identity", data({1, 2, 3}, 7), data({1, 2, 3}, 8), true},
      {"equal texts", text(texts[0]), text(texts[1]), false},
      {"other texts", text(texts[0]), text(texts[2]), true},
      {"a text against bytes", text(texts[0]), data({1}, 0), true},
      {"receivers", make(belvok::kInterfaceMessageReceiver), make(belvok::kInterfaceMessageReceiver), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cObjectHolder old_settings;
    cObjectHolder new_settings;
    old_settings.object = c.a;
    new_settings.object = c.b;
    const SettingsDiffs diffs = GetBelvokSettingsDiffs(&old_settings, &new_settings);
    EXPECT_EQ(Names(diffs), std::vector<std::string>{c.differ ? "settings.object" : "settings"});
    EXPECT_TRUE(NoValues(diffs[0]));
  }
  // Every lock was given back.
  EXPECT_EQ(objects.SetData(same, {9}), 0);
}

}  // namespace
}  // namespace statistics
