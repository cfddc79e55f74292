#include "belvok_host/structure_operations.h"

#include <gtest/gtest.h>

#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "core/public/belvok_root_services.h"
#include "core/public/profile_structures.h"
#include "runtime/belvok_abi.h"
#include "runtime/ser_descriptor.h"
#include "statistics/public/belvok_structure_operations.h"

namespace belvok_host {
namespace {

constexpr uint32_t kOuterType = 0x7D0100;
constexpr uint32_t kInnerType = 0x7D0101;

struct Inner {
  uint32_t n = 0;
};
struct InnerVector {
  Inner* data = nullptr;
  uint32_t bytes = 0;
};

class cOuter : public cSerializableOf<cOuter, cSerializable, kOuterType> {
 public:
  uint32_t number = 0;
  cStringObj name;
  InnerVector items;
  oru::result_t CopyFields(const cOuter&) noexcept { return oru::sOk; }
};
class cUndescribed : public cSerializableOf<cUndescribed, cSerializable, 0x7D0199> {
 public:
  oru::result_t CopyFields(const cUndescribed&) noexcept { return oru::sOk; }
};

uint32_t OffsetOf(const void* structure, const void* field) {
  return static_cast<uint32_t>(static_cast<const char*>(field) - static_cast<const char*>(structure));
}

class StructureOperationsTest : public ::testing::Test {
 protected:
  StructureOperationsTest() {
    const cOuter& s = a;
    records = {oru::SerField(0x04, "number", 0, OffsetOf(&s, &s.number), 4),
               oru::SerField(0x38, "name", 0, OffsetOf(&s, &s.name), sizeof(cStringObj)),
               oru::SerField(kInnerType, "items", 0x20, OffsetOf(&s, &s.items), sizeof(InnerVector)),
               oru::SerEndField()};
    inner_records = {oru::SerField(0x04, "n", 0, 0, 4), oru::SerEndField()};
    RootServicesOf(root)->AddFieldRecords(kOuterType, records.data());
    RootServicesOf(root)->AddFieldRecords(kInnerType, inner_records.data());
    StructureTypesOf(root)->AddTypeSize(kInnerType, sizeof(Inner));
  }
  oru::result_t Compare(const cSerializable* x, const cSerializable* y) {
    const auto op = belvok::SystemOperation<belvok::CompareStructuresOp>(root.Object(), belvok::kOpCompareStructures);
    return op(root.System(), x, y, 0xFFFFFFFF, 0);
  }
  oru::result_t Size(uint32_t type, uint32_t* size) {
    const auto op = belvok::SystemOperation<belvok::GetTypeSizeOp>(root.Object(), belvok::kOpGetTypeSize);
    return op(root.System(), type, size);
  }

  BelvokRoot root;
  std::vector<oru::SerFieldDescriptor> records;
  std::vector<oru::SerFieldDescriptor> inner_records;
  cOuter a;
  cOuter b;
};

TEST_F(StructureOperationsTest, StructuresCompareFieldByFieldOverTheirRecords) {
  Inner one[2] = {{1}, {2}};
  Inner same[2] = {{1}, {2}};
  Inner other[2] = {{1}, {3}};
  a.items = {one, sizeof(one)};
  b.items = {same, sizeof(same)};
  EXPECT_GE(Compare(&a, &b), 0) << "equal elements in other blocks";
  b.items = {other, sizeof(other)};
  EXPECT_LT(Compare(&a, &b), 0);
  b.items = {same, sizeof(same)};
  b.number = 9;
  EXPECT_LT(Compare(&a, &b), 0);
  a.items = {};
  b.items = {};
}

TEST_F(StructureOperationsTest, OtherTypesAndUndescribedTypesAreNotEqual) {
  const cUndescribed x;
  const cUndescribed y;
  EXPECT_LT(Compare(&a, &x), 0);
  EXPECT_EQ(Compare(&x, &y), belvok::kBelvokNotFound);
  EXPECT_EQ(Compare(&x, &x), oru::sOk);
  EXPECT_EQ(Compare(&a, nullptr), oru::eInvalidArgument);
}

TEST_F(StructureOperationsTest, TheProfilePartsAreKnownToTheRoot) {
  cProfileRunAs x;
  cProfileRunAs y;
  EXPECT_GE(Compare(&x, &y), 0);
  cSleepingModeSettings m;
  cSleepingModeSettings n;
  EXPECT_GE(Compare(&m, &n), 0);
  n.words[2] = 1;
  EXPECT_LT(Compare(&m, &n), 0);
}

TEST_F(StructureOperationsTest, TypeSizes) {
  struct Case {
    uint32_t type;
    oru::result_t result;
    uint32_t size;
  };
  const Case cases[] = {{0x02, 0, 1}, {0x03, 0, 2}, {0x04, 0, 4}, {0x0D, 0, 4}, {kInnerType, 0, sizeof(Inner)},
                        {0x7D0999, belvok::kBelvokNotFound, 0}};
  for (const Case& c : cases) {
    uint32_t size = 99;
    EXPECT_EQ(Size(c.type, &size), c.result) << std::hex << c.type;
    EXPECT_EQ(size, c.size) << std::hex << c.type;
  }
  EXPECT_EQ(Size(0x04, nullptr), oru::eInvalidArgument);
}

}  // namespace
}  // namespace belvok_host
