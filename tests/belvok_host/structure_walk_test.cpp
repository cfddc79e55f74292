#include "belvok_host/structure_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "platform_utils/serializable_dumper.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"
#include "runtime/ser_descriptor.h"

namespace belvok_host {
namespace {

constexpr uint32_t kBaseId = 0x7B0100;
constexpr uint32_t kInnerId = 0x7B0101;
constexpr uint32_t kOuterId = 0x7B0102;
constexpr uint32_t kLoopId = 0x7B0103;
constexpr uint32_t kUndescribedId = 0x7B0999;
constexpr uint32_t kStringObjectTag = 0x38;

class Inner : public cSerializableOf<Inner, cSerializable, kInnerId> {
 public:
  ~Inner() { label.free(); }
  oru::result_t CopyFields(const Inner&) noexcept { return oru::sOk; }
  uint32_t level = 0;
  cStringObj label;
};

class Base : public cSerializableOf<Base, cSerializable, kBaseId> {
 public:
  oru::result_t CopyFields(const Base&) noexcept { return oru::sOk; }
  uint32_t baseValue = 0;
};

class Outer : public cSerializableOf<Outer, Base, kOuterId> {
 public:
  oru::result_t CopyFields(const Outer&) noexcept { return oru::sOk; }
  int32_t delta = 0;
  uint32_t hidden = 0;
  Inner inner;
  Inner* missing = nullptr;
  cVectorObj<uint32_t> numbers;
  cVectorObj<Inner> items;
  uint16_t letters[2] = {};
  Inner undescribed;
};

uint32_t OffsetOf(const void* structure, const void* field) {
  return static_cast<uint32_t>(static_cast<const char*>(field) - static_cast<const char*>(structure));
}

oru::SerFieldDescriptor Sequence(uint32_t type, const char* name, uint32_t flags, uint32_t offset,
                                 const oru::SerVectorHelper* helper) {
  oru::SerFieldDescriptor record = oru::SerField(type, name, flags, offset, 16);
  record.vector_helper = helper;
  return record;
}

// What the walk called, one line each.
class RecordingVisitor final : public belvok::SerializationVisitor {
 public:
  oru::result_t EnterStruct(const char* name) override { return Add("enter " + std::string(name)); }
  oru::result_t EnterElement() override { return Add("element"); }
  oru::result_t Leave() override { return Add("leave"); }
  oru::result_t NameTop(const char* name) override { return Add("top " + std::string(name)); }
  oru::result_t KeyName(char*, uint32_t) override { return Add("key"); }
  oru::result_t Field(const char* name, uint32_t tag, const void* value, uint32_t size) override {
    return Add("field " + std::string(name) + " " + std::to_string(tag) + (value == nullptr ? " null" : "") + " " +
               std::to_string(size));
  }
  oru::result_t Element(uint64_t, uint32_t, const void*, uint32_t) override { return Add("indexed"); }
  oru::result_t BinaryBlock(const void*, uint32_t) override { return Add("binary"); }
  oru::result_t ValueReader(uint32_t, void*, uint32_t) override { return Add("reader"); }

  std::vector<std::string> calls;

 private:
  oru::result_t Add(std::string call) {
    calls.push_back(std::move(call));
    return oru::sOk;
  }
};

class StructureWalkTest : public ::testing::Test {
 protected:
  StructureWalkTest() {
    const Outer& o = outer;
    using oru::SerField;
    base_records = {SerField(4, "baseValue", 0, OffsetOf(&o, &o.baseValue), 4), oru::SerEndField()};
    outer_records = {
        SerField(kBaseId, nullptr, oru::ser_flags::kBaseRecord, 0, 0),
        SerField(0xF, "delta", 0, OffsetOf(&o, &o.delta), 4),
        SerField(4, "hidden", kWalkSkipFlag, OffsetOf(&o, &o.hidden), 4),
        SerField(kInnerId, "inner", 0, OffsetOf(&o, &o.inner), sizeof(Inner)),
        SerField(kInnerId, "missing", oru::ser_flags::kPointer, OffsetOf(&o, &o.missing), sizeof(void*)),
        Sequence(4, "numbers", oru::ser_flags::kVector, OffsetOf(&o, &o.numbers), &number_helper),
        Sequence(kInnerId, "items", oru::ser_flags::kVector, OffsetOf(&o, &o.items), &item_helper),
        Sequence(8, "letters", oru::ser_flags::kArray, OffsetOf(&o, &o.letters), &letter_helper),
        Sequence(4, "no helper", oru::ser_flags::kVector, OffsetOf(&o, &o.numbers), nullptr),
        SerField(kUndescribedId, "undescribed", 0, OffsetOf(&o, &o.undescribed), sizeof(Inner)),
        oru::SerEndField()};
    const Inner& i = outer.inner;
    inner_records = {SerField(4, "level", 0, OffsetOf(&i, &i.level), 4),
                     SerField(kStringObjectTag, "label", 0, OffsetOf(&i, &i.label), sizeof(cStringObj)),
                     oru::SerEndField()};
    loop_records = {SerField(kLoopId, "again", 0, 0, 0), oru::SerEndField()};
    services = RootServicesOf(root);
    services->AddFieldRecords(kBaseId, base_records.data());
    services->AddFieldRecords(kOuterId, outer_records.data());
    services->AddFieldRecords(kInnerId, inner_records.data());
    services->AddFieldRecords(kLoopId, loop_records.data());
  }
  ~StructureWalkTest() override { bv_oru::SetBelvokRoot(nullptr); }

  oru::result_t Walk(const cSerializable* structure, uint32_t serid, belvok::SerializationVisitor* visitor) {
    return belvok::ObjectOperation<belvok::WalkStructureOp>(root.Object(), belvok::kOpWalkStructure)(
        root.Object(), structure, serid, visitor, "root");
  }

  void Fill() {
    outer.baseValue = 65537;
    outer.delta = -10;
    outer.inner.level = 3;
    outer.inner.label = cStringObj(u"on");
    *outer.numbers.Append() = 7;
    *outer.numbers.Append() = 0;
    outer.items.Append()->level = 9;
    outer.letters[0] = 0x41;
  }

  BelvokRoot root;
  // Bound before the structures below are made: their texts live on its heap.
  struct RootBinding {
    explicit RootBinding(belvok::ObjectRef* root) { bv_oru::SetBelvokRoot(root); }
  } binding{root.Object()};
  VectorObjHelper<uint32_t> number_helper;
  VectorObjHelper<Inner> item_helper;
  ArrayHelper<uint16_t, 2> letter_helper;
  std::vector<oru::SerFieldDescriptor> base_records, outer_records, inner_records, loop_records;
  std::shared_ptr<RootServices> services;
  Outer outer;
};

TEST_F(StructureWalkTest, TheVisitorIsCalledInFieldOrderWithTheRecordsTypeTags) {
  Fill();
  RecordingVisitor visitor;
  ASSERT_EQ(Walk(&outer, kOuterId, &visitor), oru::sOk);
  const std::vector<std::string> expected = {
      "top root",
      "field baseValue 4 4",
      "field delta 15 4",
      "enter inner",
      "field level 4 4",
      "field label 56 " + std::to_string(sizeof(cStringObj)),
      "leave",
      "field missing " + std::to_string(kInnerId) + " null 0",
      "enter numbers",
      "field 0 4 4",
      "field 1 4 4",
      "leave",
      "enter items",
      "element",
      "field level 4 4",
      "field label 56 " + std::to_string(sizeof(cStringObj)),
      "leave",
      "leave",
      "enter letters",
      "field 0 8 2",
      "field 1 8 2",
      "leave",
      "enter undescribed",
      "leave",
  };
  EXPECT_EQ(visitor.calls, expected);
}

TEST_F(StructureWalkTest, TheDiagnosticDumpWalksThroughTheRoot) {
  EXPECT_EQ(diagnostics_text::DumpSerializable(&outer), "7 empty or null value(s)");
  Fill();
  EXPECT_EQ(diagnostics_text::DumpSerializable(&outer),
            "baseValue = 65537 (0x10001)\n\tdelta = -10 (0xfffffffffffffff6)\n\tlevel = 3\n\tlabel = \"on\""
            "\n\tnumbers[0] = 7\n\tlevel = 9\n\tletters[0] = A (0x41)\n\tand 4 empty or null value(s)");
  EXPECT_EQ(diagnostics_text::DumpSerializable(nullptr), "(null)");
  bv_oru::SetBelvokRoot(nullptr);
  EXPECT_EQ(diagnostics_text::DumpSerializable(&outer), "0 empty or null value(s)") << "no root, no walk";
}

TEST_F(StructureWalkTest, WhatCannotBeWalkedIsRefused) {
  RecordingVisitor visitor;
  struct Case {
    const cSerializable* structure;
    uint32_t serid;
    belvok::SerializationVisitor* visitor;
    oru::result_t result;
    size_t calls;
  };
  const Case cases[] = {
      {nullptr, kOuterId, &visitor, oru::eInvalidArgument, 0},
      {&outer, kOuterId, nullptr, oru::eInvalidArgument, 0},
      {&outer, kUndescribedId, &visitor, static_cast<oru::result_t>(0x800000C5), 0},
      // A type that holds itself: the top name and one entry per level.
      {&outer, kLoopId, &visitor, oru::eUnexpected, 1 + 2 * kWalkMaxDepth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serid);
    visitor.calls.clear();
    EXPECT_EQ(Walk(c.structure, c.serid, c.visitor), c.result);
    EXPECT_EQ(visitor.calls.size(), c.calls);
  }
}

}  // namespace
}  // namespace belvok_host
