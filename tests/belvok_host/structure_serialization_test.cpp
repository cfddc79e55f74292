#include "belvok_host/structure_serialization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "belvok_host/structure_walk.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/profile_structures.h"
#include "runtime/belvok_root.h"
#include "runtime/ser_descriptor.h"

namespace belvok_host {
namespace {

class StructureSerializationTest : public ::testing::Test {
 protected:
  StructureSerializationTest() { bv_oru::SetBelvokRoot(root->Object()); }
  ~StructureSerializationTest() override {
    for (cSerializable* made : made_records) root->Records().Destroy(made);
    root.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }

  cProfileBase* NewProfile() {
    cSerializable* record = nullptr;
    EXPECT_EQ(root->Records().Create(cProfileBase::eIID, &record), 0);
    made_records.push_back(record);
    return static_cast<cProfileBase*>(record);
  }
  oru::result_t Serialize(const cSerializable* record, std::vector<uint8_t>* bytes) {
    const auto op = belvok::ObjectOperation<belvok::SerializeRecordOp>(root->Object(), belvok::kOpSerializeRecord);
    uint32_t size = 0;
    oru::result_t rc = op(root->Object(), record, 0xFFFFFFFF, nullptr, &size, belvok::kSerializeFlags);
    if (rc != 0) return rc;
    bytes->assign(size, 0);
    return op(root->Object(), record, 0xFFFFFFFF, bytes->data(), &size, belvok::kSerializeFlags);
  }
  oru::result_t Deserialize(const std::vector<uint8_t>& bytes, cSerializable** out) {
    const auto op =
        belvok::ObjectOperation<belvok::DeserializeRecordOp>(root->Object(), belvok::kOpDeserializeRecord);
    const oru::result_t rc = op(root->Object(), bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    if (rc == 0 && *out != nullptr &&
        std::find(made_records.begin(), made_records.end(), *out) == made_records.end()) {
      made_records.push_back(*out);
    }
    return rc;
  }

  std::unique_ptr<BelvokRoot> root = std::make_unique<BelvokRoot>();
  std::vector<cSerializable*> made_records;
};

TEST_F(StructureSerializationTest, AProfileComesBackWithItsTextsAndNumbers) {
  cProfileBase* profile = NewProfile();
  profile->profileId = 7;
  profile->state = 5;
  profile->number3 = 9;
  profile->number7 = 11;
  ASSERT_EQ(profile->sName.assign_encoded(u"Updater", belvok::kCodePageUtf16), 0);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Serialize(profile, &bytes), 0);

  cSerializable* copy = nullptr;
  ASSERT_EQ(Deserialize(bytes, &copy), 0);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetSerId(), cProfileBase::eIID);
  const auto* read = static_cast<const cProfileBase*>(copy);
  EXPECT_EQ(read->profileId, 7);
  EXPECT_EQ(read->state, 5u);
  EXPECT_EQ(read->number3, 9u);
  EXPECT_EQ(read->number7, 11u);
  EXPECT_EQ(std::u16string(read->sName.data, read->sName.length), u"Updater");
  EXPECT_EQ(read->sType.length, 0u);

  // Read back into an existing structure: its fields are replaced.
  cProfileBase* target = NewProfile();
  ASSERT_EQ(target->sType.assign_encoded(u"old", belvok::kCodePageUtf16), 0);
  cSerializable* into = target;
  ASSERT_EQ(Deserialize(bytes, &into), 0);
  EXPECT_EQ(into, target);
  EXPECT_EQ(target->state, 5u);
  EXPECT_EQ(target->sType.length, 0u);
}

TEST_F(StructureSerializationTest, ASmallBufferIsToldTheSizeItNeeds) {
  cProfileBase* profile = NewProfile();
  const auto op = belvok::ObjectOperation<belvok::SerializeRecordOp>(root->Object(), belvok::kOpSerializeRecord);
  uint32_t needed = 0;
  ASSERT_EQ(op(root->Object(), profile, 0xFFFFFFFF, nullptr, &needed, belvok::kSerializeFlags), 0);
  std::vector<uint8_t> small(needed - 1);
  uint32_t size = static_cast<uint32_t>(small.size());
  EXPECT_EQ(static_cast<uint32_t>(op(root->Object(), profile, 0xFFFFFFFF, small.data(), &size, 3)), 0x80000044u);
  EXPECT_EQ(size, needed);
}

// Bad bytes never reach an existing structure, nor leave a new one behind.
TEST_F(StructureSerializationTest, BadBytesChangeNothing) {
  cProfileBase* profile = NewProfile();
  profile->state = 5;
  ASSERT_EQ(profile->sName.assign_encoded(u"Updater", belvok::kCodePageUtf16), 0);
  std::vector<uint8_t> good;
  ASSERT_EQ(Serialize(profile, &good), 0);

  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> wrong_magic = good;
  wrong_magic[0] ^= 1;
  std::vector<uint8_t> long_text = good;
  const uint32_t huge = 0x7FFFFFFF;  // the first text's length word, after the id
  std::memcpy(long_text.data() + 16, &huge, 4);
  std::vector<uint8_t> other_type = good;
  const uint32_t other = cSleepingModeApp::eIID;
  std::memcpy(other_type.data() + 4, &other, 4);
  const struct {
    const char* name;
    const std::vector<uint8_t>* bytes;
    uint32_t code;
  } cases[] = {{"truncated", &truncated, 0x8000005C},
               {"magic", &wrong_magic, 0x8000005C},
               {"text longer than the input", &long_text, 0x8000005C},
               {"another type", &other_type, 0x80000046}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cProfileBase* target = NewProfile();
    target->state = 2;
    cSerializable* into = target;
    EXPECT_EQ(static_cast<uint32_t>(Deserialize(*c.bytes, &into)), c.code);
    EXPECT_EQ(target->state, 2u);
    EXPECT_EQ(target->sName.length, 0u);
    if (c.code == 0x8000005C) {
      cSerializable* fresh = nullptr;
      EXPECT_EQ(static_cast<uint32_t>(Deserialize(*c.bytes, &fresh)), c.code);
      EXPECT_EQ(fresh, nullptr);
    }
  }
}

// What the form could not read back is refused when writing.
TEST_F(StructureSerializationTest, ATypeWithoutRecordsOrWithAVectorIsNotWritten) {
  cSleepingModeSettings settings;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(static_cast<uint32_t>(Serialize(&settings, &bytes)), 0x80000042u) << "its application vector";
  cPolicySettings undescribed;
  EXPECT_EQ(static_cast<uint32_t>(Serialize(&undescribed, &bytes)), 0x80000042u);
}

// Vectors read through their helpers: numbers and structures with texts.
constexpr uint32_t kItemId = 0x7C0101;
constexpr uint32_t kListId = 0x7C0102;

class Item : public cSerializableOf<Item, cSerializable, kItemId> {
 public:
  ~Item() { label.free(); }
  oru::result_t CopyFields(const Item&) noexcept { return oru::sOk; }
  uint32_t level = 0;
  cStringObj label;
};

class List : public cSerializableOf<List, cSerializable, kListId> {
 public:
  oru::result_t CopyFields(const List&) noexcept { return oru::sOk; }
  uint32_t head = 0;
  cVectorObj<uint32_t> numbers;
  cVectorObj<Item> items;
  cVectorObj<cStringObj> names;
  uint16_t pair[2] = {};
  Item* pointed = nullptr;
};

uint32_t OffsetOf(const void* structure, const void* field) {
  return static_cast<uint32_t>(static_cast<const char*>(field) - static_cast<const char*>(structure));
}

class VectorSerializationTest : public StructureSerializationTest {
 protected:
  VectorSerializationTest() {
    using oru::SerField;
    const List& l = sample;
    list_records = {SerField(4, "head", 0, OffsetOf(&l, &l.head), 4),
                    Sequence(4, "numbers", OffsetOf(&l, &l.numbers), &number_helper),
                    Sequence(kItemId, "items", OffsetOf(&l, &l.items), &item_helper),
                    oru::SerEndField()};
    const Item& i = item;
    item_records = {SerField(4, "level", 0, OffsetOf(&i, &i.level), 4),
                    SerField(0x38, "label", 0, OffsetOf(&i, &i.label), sizeof(cStringObj)), oru::SerEndField()};
    services = RootServicesOf(*root);
    services->AddFieldRecords(kListId, list_records.data());
    services->AddFieldRecords(kItemId, item_records.data());
  }
  static oru::SerFieldDescriptor Sequence(uint32_t type, const char* name, uint32_t offset,
                                          const oru::SerVectorHelper* helper, uint32_t flags = oru::ser_flags::kVector) {
    oru::SerFieldDescriptor record = oru::SerField(type, name, flags, offset, 16);
    record.vector_helper = helper;
    return record;
  }
  void Fill(List& list) {
    list.head = 3;
    *list.numbers.Append() = 7;
    *list.numbers.Append() = 0xFFFFFFFF;
    Item* a = list.items.Append();
    a->level = 1;
    ASSERT_EQ(a->label.assign_encoded(u"first", belvok::kCodePageUtf16), 0);
    list.items.Append()->level = 2;
  }

  VectorObjHelper<uint32_t> number_helper;
  VectorObjHelper<Item> item_helper;
  VectorObjHelper<cStringObj> name_helper;
  VectorObjHelper<uint16_t> short_helper;
  ArrayHelper<uint16_t, 2> pair_helper;
  List sample;
  Item item;
  std::vector<oru::SerFieldDescriptor> list_records, item_records;
  std::shared_ptr<RootServices> services;
};

TEST_F(VectorSerializationTest, VectorsOfNumbersAndStructuresComeBack) {
  Fill(sample);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Serialize(&sample, &bytes), 0);

  // Into a list with more elements than it gets, and into an empty one.
  List longer;
  for (int n = 0; n < 5; ++n) *longer.numbers.Append() = 99;
  ASSERT_EQ(longer.items.Append()->label.assign_encoded(u"gone", belvok::kCodePageUtf16), 0);
  List empty;
  for (List* target : {&longer, &empty}) {
    cSerializable* into = target;
    ASSERT_EQ(Deserialize(bytes, &into), 0);
    EXPECT_EQ(target->head, 3u);
    ASSERT_EQ(target->numbers.size(), 2u);
    EXPECT_EQ(target->numbers[0], 7u);
    EXPECT_EQ(target->numbers[1], 0xFFFFFFFFu);
    ASSERT_EQ(target->items.size(), 2u);
    EXPECT_EQ(target->items[0].level, 1u);
    EXPECT_EQ(std::u16string(target->items[0].label.data, target->items[0].label.length), u"first");
    EXPECT_EQ(target->items[1].level, 2u);
    EXPECT_EQ(target->items[1].label.length, 0u);
    std::vector<uint8_t> again;
    ASSERT_EQ(Serialize(target, &again), 0);
    EXPECT_EQ(again, bytes);
  }
}

// A count or element past the input changes nothing of the target.
TEST_F(VectorSerializationTest, ALyingCountOrAShortElementChangesNothing) {
  Fill(sample);
  std::vector<uint8_t> good;
  ASSERT_EQ(Serialize(&sample, &good), 0);
  // After the header and head: the numbers' count.
  std::vector<uint8_t> huge_count = good;
  const uint32_t huge = 0x40000000;
  std::memcpy(huge_count.data() + 16, &huge, 4);
  // The items' count claims a third item the input does not hold.
  std::vector<uint8_t> extra_item = good;
  const uint32_t three = 3;
  std::memcpy(extra_item.data() + 16 + 4 + 8, &three, 4);
  for (const std::vector<uint8_t>* bytes : {&huge_count, &extra_item}) {
    List target;
    *target.numbers.Append() = 5;
    cSerializable* into = &target;
    EXPECT_EQ(static_cast<uint32_t>(Deserialize(*bytes, &into)), 0x8000005Cu);
    EXPECT_EQ(target.head, 0u);
    ASSERT_EQ(target.numbers.size(), 1u);
    EXPECT_EQ(target.numbers[0], 5u);
    EXPECT_TRUE(target.items.empty());
  }
}

// What the form could not read back is refused before anything is written.
TEST_F(VectorSerializationTest, FieldsThatWouldNotReadBackAreRefused) {
  const List& l = sample;
  struct Case {
    const char* name;
    oru::SerFieldDescriptor record;
  };
  const Case cases[] = {
      {"a vector of texts of the wrong size", Sequence(0x38, "names", OffsetOf(&l, &l.names), &short_helper)},
      {"numbers of another size", Sequence(4, "numbers", OffsetOf(&l, &l.numbers), &short_helper)},
      {"a fixed array", Sequence(8, "pair", OffsetOf(&l, &l.pair), &pair_helper, oru::ser_flags::kArray)},
      {"a vector without a helper", Sequence(4, "numbers", OffsetOf(&l, &l.numbers), nullptr)},
      {"a pointer", oru::SerField(kItemId, "pointed", oru::ser_flags::kPointer, OffsetOf(&l, &l.pointed), 8)},
      {"a C text", oru::SerField(0x09, "text", 0, OffsetOf(&l, &l.pointed), 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list_records = {oru::SerField(4, "head", 0, OffsetOf(&l, &l.head), 4), c.record, oru::SerEndField()};
    services->AddFieldRecords(kListId, list_records.data());
    std::vector<uint8_t> bytes;
    EXPECT_EQ(static_cast<uint32_t>(Serialize(&sample, &bytes)), 0x80000042u);
  }
  // Texts in a vector of their own size come back.
  ASSERT_EQ(sample.names.Append()->assign_encoded(u"n1", belvok::kCodePageUtf16), 0);
  list_records = {Sequence(0x38, "names", OffsetOf(&l, &l.names), &name_helper), oru::SerEndField()};
  services->AddFieldRecords(kListId, list_records.data());
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Serialize(&sample, &bytes), 0);
  List target;
  cSerializable* into = &target;
  ASSERT_EQ(Deserialize(bytes, &into), 0);
  ASSERT_EQ(target.names.size(), 1u);
  EXPECT_EQ(std::u16string(target.names[0].data, target.names[0].length), u"n1");
}

}  // namespace
}  // namespace belvok_host
