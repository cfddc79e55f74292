/*
 * Pins down a tagged value type: its memory layout, which pairs of values compare equal, and who
 * owns the strings, byte vectors, structures and objects it holds. The equality table builds its
 * operands through factories and compares them in both orders. The ownership tests route
 * allocations through a counting allocator, so live blocks, allocations and frees tell whether a
 * value was copied, taken over, reused or freed. That allocator also stands in as the
 * reference-counted object, and it can be told to refuse an allocation to drive the failure cases.
 */
#include "runtime/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <typeinfo>

#include "doubles/counting_allocator.h"
#include "runtime/ser_descriptor.h"

namespace oru {
namespace {

using test::CountingAllocator;

struct Point {
  uint32_t x = 0;
  uint32_t y = 0;
};
ORU_SER_OBJECT(Point, 0x7E570201);

constinit const SerFieldDescriptor kPointFields[] = {
    SerField(ser_type::kUInt32, "x", 0, ORU_SER_OFFSET_SIZE(Point, x)),
    SerField(ser_type::kUInt32, "y", 0, ORU_SER_OFFSET_SIZE(Point, y)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(Point, "Point", kPointFields);

// The length matters: a text short enough to sit inside the string object would take no block, and
// the block counts in the ownership tests would prove nothing.
const char* const kLongText = "a text too long for the inline buffer";

string8_t LongString(CountingAllocator& allocator, const char* text = kLongText) {
  return string8_t(text, abi_v1_allocator(&allocator));
}

TEST(VariantLayoutTest, TagAtZeroValueAtEight) {
  variant_t v(uint32_t{7});
  // The tag takes the first four bytes and the value starts at 8, which leaves 40 of the 48 bytes
  // for the value.
  EXPECT_EQ(sizeof(variant_t), 48u);
  EXPECT_EQ(static_cast<const char*>(v.value_address()) - reinterpret_cast<const char*>(&v), 8);
  // 9 is the tag of a uint32 held directly. The by-reference form is 0x4009, the same number plus
  // 0x4000, just as int32 has 5 and 0x4005.
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(&v), 9u);
}

// --- equality ---

struct EqualityCase {
  const char* name;
  // Factories instead of finished values, so the operands are built inside the running test and
  // destroyed at the end of each row.
  std::function<variant_t()> a;
  std::function<variant_t()> b;
  bool equal;
};

int32_t g_five = 5;
const uint8_t kBytes[] = {1, 2};
const uint8_t kOtherBytes[] = {1, 3};

blob_t Blob(std::initializer_list<uint8_t> bytes) {
  blob_t v;
  v.append(bytes.begin(), bytes.end());
  return v;
}

// The Point is a temporary, so the holder must keep a clone in a block from the allocator. One
// filled holder therefore accounts for one live block.
anydescrptr_holder_t<> PointHolder(IAllocator* allocator, uint32_t x) {
  anydescrptr_holder_t<> h;
  h.clone_from(Point{x, 2}, allocator);
  return h;
}

// Plays two parts in the table: it supplies the memory for the structure clones, and its address
// is the object pointer being compared.
CountingAllocator g_allocator;

// Mixed integers follow the usual C++ arithmetic conversions. int8 -1 against uint32 becomes
// 0xFFFFFFFF and matches; against int64 the uint32 widens to 4294967295 and differs from -1; int16
// -1 and uint16 0xFFFF both promote to int, giving -1 and 65535. A date-time does not match a
// plain number of equal bits, nor an 8-bit string a 16-bit one. Byte ranges and byte vectors
// compare by content, even with each other, while structures compare by identity, so two clones of
// equal content differ.
const EqualityCase kEqualityCases[] = {
    {"int8 -1 == uint64 all ones", [] { return variant_t(int8_t{-1}); },
     [] { return variant_t(uint64_t{0xFFFFFFFFFFFFFFFF}); }, true},
    {"int8 -1 == uint32 all ones", [] { return variant_t(int8_t{-1}); }, [] { return variant_t(uint32_t{0xFFFFFFFF}); },
     true},
    {"int64 -1 != uint32 all ones", [] { return variant_t(int64_t{-1}); },
     [] { return variant_t(uint32_t{0xFFFFFFFF}); }, false},
    {"int16 -1 != uint16 all ones", [] { return variant_t(int16_t{-1}); }, [] { return variant_t(uint16_t{0xFFFF}); },
     false},
    {"NaN != NaN", [] { return variant_t(std::numeric_limits<double>::quiet_NaN()); },
     [] { return variant_t(std::numeric_limits<double>::quiet_NaN()); }, false},
    {"bool true == double 1.0", [] { return variant_t(true); }, [] { return variant_t(1.0); }, true},
    {"bool true == uint64 1", [] { return variant_t(true); }, [] { return variant_t(uint64_t{1}); }, true},
    {"uint32 all ones == double 4294967295", [] { return variant_t(uint32_t{0xFFFFFFFF}); },
     [] { return variant_t(4294967295.0); }, true},
    {"int32 5 == uint8 5", [] { return variant_t(int32_t{5}); }, [] { return variant_t(uint8_t{5}); }, true},
    {"date-time != uint64 of the same bits", [] { return variant_t(variant_t::date_time_t{5}); },
     [] { return variant_t(uint64_t{5}); }, false},
    {"date-time == date-time", [] { return variant_t(variant_t::date_time_t{5}); },
     [] { return variant_t(variant_t::date_time_t{5}); }, true},
    {"8-bit a != 16-bit a", [] { return variant_t(string8_t("a")); }, [] { return variant_t(string16_t(u"a")); },
     false},
    {"8-bit a == 8-bit a", [] { return variant_t(string8_t("a")); }, [] { return variant_t(string8_t("a")); }, true},
    {"16-bit a != 16-bit A", [] { return variant_t(string16_t(u"a")); }, [] { return variant_t(string16_t(u"A")); },
     false},
    {"string 1 != number 1", [] { return variant_t(string8_t("1")); }, [] { return variant_t(int32_t{1}); }, false},
    {"byte range 01 02 == byte vector 01 02", [] { return variant_t(blob_range_t{kBytes, kBytes + 2}); },
     [] { return variant_t(Blob({1, 2})); }, true},
    {"byte range 01 02 != byte range 01 03", [] { return variant_t(blob_range_t{kBytes, kBytes + 2}); },
     [] { return variant_t(blob_range_t{kOtherBytes, kOtherBytes + 2}); }, false},
    {"byte vector 01 != byte vector 01 02", [] { return variant_t(Blob({1})); },
     [] { return variant_t(Blob({1, 2})); }, false},
    {"two empty byte ranges", [] { return variant_t(blob_range_t{}); },
     [] { return variant_t(blob_range_t{kBytes, kBytes}); }, true},
    {"tag 5 == tag 0x4005 of the same number", [] { return variant_t(int32_t{5}); },
     [] { return variant_t::reference(&g_five); }, true},
    {"empty == empty", [] { return variant_t(); }, [] { return variant_t(); }, true},
    {"null == null", [] { return variant_t::null_value(); }, [] { return variant_t::null_value(); }, true},
    {"empty != null", [] { return variant_t(); }, [] { return variant_t::null_value(); }, false},
    {"null != 0", [] { return variant_t::null_value(); }, [] { return variant_t(int32_t{0}); }, false},
    {"two copies of one structure", [] { return variant_t(PointHolder(&g_allocator, 1)); },
     [] { return variant_t(PointHolder(&g_allocator, 1)); }, false},
    {"object == same object", [] { return variant_t(&g_allocator); }, [] { return variant_t(&g_allocator); }, true},
};

TEST(VariantEqualityTest, Table) {
  for (const EqualityCase& c : kEqualityCases) {
    SCOPED_TRACE(c.name);
    const variant_t a = c.a();
    const variant_t b = c.b();
    EXPECT_EQ(a == b, c.equal);
    // The swapped order is checked too, because the operands often have different tags and the
    // result must not depend on which one is on the left.
    EXPECT_EQ(b == a, c.equal);
  }
}

TEST(VariantEqualityTest, StructureEqualsItselfOnly) {
  CountingAllocator allocator;
  {
    const variant_t v(PointHolder(&allocator, 1));
    EXPECT_TRUE(v == v);
    const variant_t copy(v);
    EXPECT_FALSE(copy == v);  // its own clone
    // Two holders without a value do compare equal, although they are separate objects.
    EXPECT_TRUE(variant_t(anydescrptr_holder_t<>()) == variant_t(anydescrptr_holder_t<>()));
  }
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(VariantEqualityTest, UnknownTagsAndDanglingReferencesAreUnequal) {
  variant_t nothing;
  // The tag says int32 by reference, but there is no number behind it. Comparison must notice this
  // before reading through the pointer, and it answers false even for the variant against itself,
  // as NaN does.
  nothing.set_reference(static_cast<int32_t*>(nullptr));
  EXPECT_EQ(nothing.tag(), 0x4005u);
  EXPECT_FALSE(nothing == nothing);
  EXPECT_FALSE(nothing == variant_t(int32_t{0}));
}

// --- ownership ---

TEST(VariantOwnershipTest, StringOntoStringKeepsTheAlternativeNumberFreesIt) {
  CountingAllocator allocator;
  variant_t v(LongString(allocator));
  ASSERT_EQ(v.tag(), variant_t::kString8);
  // Remembered to prove reuse: the second text has 33 characters and the first 37, so it fits in
  // the block the variant already holds.
  const char* buffer = v.get<string8_t>().data();
  const uint32_t allocs = allocator.AllocCount();

  v = LongString(allocator, "another text past the inline part");
  EXPECT_EQ(v.tag(), variant_t::kString8);
  EXPECT_EQ(v.get<string8_t>().data(), buffer);  // assigned in place, not rebuilt
  EXPECT_EQ(v.get<string8_t>(), "another text past the inline part");
  EXPECT_EQ(allocator.LiveBlocks(), 1u);
  EXPECT_EQ(allocator.AllocCount(), allocs + 1);  // the temporary source only

  // A different alternative cannot reuse the string, so the string is destroyed first and its
  // block goes back to the allocator.
  v = int32_t{3};
  EXPECT_EQ(v.tag(), variant_t::kInt32);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(VariantOwnershipTest, ByteVectorMovedOntoByteVectorSwaps) {
  CountingAllocator allocator;
  blob_t old_bytes{abi_v1_allocator(&allocator)};
  old_bytes.append(kBytes, kBytes + 2);
  variant_t v(old_bytes);
  blob_t source = Blob({7, 8, 9});

  // Both sides hold byte vectors, so the two exchange contents. The moved-from source ends up with
  // the old bytes 01 02, which means a caller must not take it to be empty after such a move.
  v = std::move(source);
  EXPECT_EQ(v.tag(), variant_t::kBlob);
  EXPECT_TRUE(v == variant_t(Blob({7, 8, 9})));
  ASSERT_EQ(source.size(), 2u);
  EXPECT_EQ(source[0], 1);
  EXPECT_EQ(source[1], 2);
  EXPECT_EQ(source.get_allocator().get(), &allocator);  // the old vector, allocator and all
}

TEST(VariantOwnershipTest, ByteVectorMovedOntoOtherAlternativeLeavesSourceWithoutStorage) {
  variant_t v(int32_t{1});
  blob_t source = Blob({7, 8});
  // The variant holds a number here, so there is no old vector to hand back; the source gives up
  // its storage and is left with a null data pointer.
  v = std::move(source);
  EXPECT_EQ(v.tag(), variant_t::kBlob);
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(v.get<blob_t>().size(), 2u);
}

TEST(VariantOwnershipTest, ReferenceCopiesShareTheValueAndOwnNothing) {
  CountingAllocator allocator;
  int32_t number = 5;
  variant_t a = variant_t::reference(&number);
  variant_t b(a);
  EXPECT_EQ(b.tag(), 0x4005u);
  // Changing the variable after the copy shows that both variants point at it: b reads 9, and
  // comparison of a also follows the pointer.
  number = 9;
  EXPECT_EQ(*b.get_reference<int32_t>(), 9);
  EXPECT_TRUE(a == variant_t(int32_t{9}));

  string8_t text = LongString(allocator);
  variant_t c = variant_t::reference(&text);
  variant_t d;
  d = c;
  c.clear();
  d.clear();
  // The string still owns its block at this point, so a single free would mean that clearing a
  // reference had destroyed the referenced text.
  EXPECT_EQ(allocator.FreeCount(), 0u);
  EXPECT_EQ(text, kLongText);
  EXPECT_EQ(number, 9);
}

TEST(VariantOwnershipTest, FailedStringCopyLeavesTheVariantEmpty) {
  CountingAllocator allocator;
  const string8_t text = LongString(allocator);
  variant_t v(int32_t{42});
  allocator.RefuseAlloc();
  // The old 42 is not restored when the copy fails. The variant must end with the empty tag,
  // because a string tag over a string that was never built would make the destructor free
  // garbage.
  EXPECT_THROW(v = text, std::bad_alloc);
  EXPECT_EQ(v.tag(), variant_t::kEmpty);
  EXPECT_TRUE(v.is_empty());

  allocator.RefuseAlloc();
  EXPECT_THROW(variant_t copy(text), std::bad_alloc);
}

TEST(VariantOwnershipTest, FailedStructureCopyLeavesTheVariantEmpty) {
  CountingAllocator allocator;
  // Cloned before the refusal is armed, so that the allocation that fails is the one inside the
  // assignment.
  const anydescrptr_holder_t<> holder = PointHolder(&allocator, 4);
  variant_t v(1.5);
  allocator.RefuseAlloc();
  EXPECT_THROW(v = holder, std::bad_alloc);
  EXPECT_EQ(v.tag(), variant_t::kEmpty);
}

struct WrongTagCase {
  const char* name;
  std::function<void()> access;
};

uint32_t g_unsigned = 3;

// Access requires the exact tag and converts nothing. A reference has a tag of its own, so get
// fails on 0x4009 and get_reference fails on 9, though both concern a uint32; the checks after the
// loop show the two matching pairs.
const WrongTagCase kWrongTagCases[] = {
    {"uint32 of int32", [] { (void)variant_t(int32_t{1}).get<uint32_t>(); }},
    {"uint32 of 0x4009", [] { (void)variant_t::reference(&g_unsigned).get<uint32_t>(); }},
    {"reference of direct 9", [] { (void)variant_t(uint32_t{1}).get_reference<uint32_t>(); }},
    {"16-bit string of 8-bit", [] { (void)variant_t(string8_t("a")).get<string16_t>(); }},
    {"double of empty", [] { (void)variant_t().get<double>(); }},
    {"byte vector of byte range", [] { (void)variant_t(blob_range_t{}).get<blob_t>(); }},
};

TEST(VariantOwnershipTest, TypedAccessToAnotherTagThrowsBadCast) {
  for (const WrongTagCase& c : kWrongTagCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.access(), std::bad_cast);
  }
  EXPECT_EQ(*variant_t::reference(&g_unsigned).get_reference<uint32_t>(), 3u);
  EXPECT_EQ(variant_t(uint32_t{4}).get<uint32_t>(), 4u);
}

TEST(VariantOwnershipTest, ObjectIsAddRefdOnSetAndReleasedOnClear) {
  CountingAllocator object;
  CountingAllocator other;
  {
    variant_t v(&object);
    EXPECT_EQ(v.tag(), variant_t::kObject);
    // One reference belongs to the test itself and one to the variant.
    EXPECT_EQ(object.RefCount(), 2u);
    variant_t copy(v);
    EXPECT_EQ(object.RefCount(), 3u);
    variant_t moved(std::move(copy));
    EXPECT_EQ(object.RefCount(), 3u);  // taken over
    moved = &other;                    // same alternative: new AddRef'd, old Released
    EXPECT_EQ(object.RefCount(), 2u);
    EXPECT_EQ(other.RefCount(), 2u);
    moved = int32_t{1};
    EXPECT_EQ(other.RefCount(), 1u);
    v.clear();
    EXPECT_EQ(object.RefCount(), 1u);
    EXPECT_EQ(v.tag(), variant_t::kEmpty);
  }
  // By now copy has been moved from, moved holds a number and v is cleared, so none of their
  // destructors may release the object again.
  EXPECT_EQ(object.RefCount(), 1u);
}

TEST(VariantOwnershipTest, StructureIsClonedAndFreedThroughItsAllocator) {
  CountingAllocator allocator;
  {
    const anydescrptr_holder_t<> holder = PointHolder(&allocator, 6);
    variant_t v(holder);
    // One block is the holder's clone and the other is the variant's own, since copying a holder
    // into a variant clones the structure again.
    EXPECT_EQ(allocator.LiveBlocks(), 2u);
    EXPECT_EQ(v.get<anydescrptr_holder_t<>>().get<Point>()->x, 6u);
    variant_t moved(std::move(v));
    EXPECT_EQ(allocator.LiveBlocks(), 2u);
    // The source keeps its structure tag but its holder is empty: the move passes the clone on
    // without a third block, and the source has nothing left to free.
    EXPECT_EQ(v.tag(), variant_t::kStruct);
    EXPECT_TRUE(v.get<anydescrptr_holder_t<>>().empty());
    moved.clear();
    // The remaining block belongs to the original holder, which lives until the scope ends.
    EXPECT_EQ(allocator.LiveBlocks(), 1u);
  }
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(VariantOwnershipTest, MovedStringsLeaveAnEmptyValueOfTheSameAlternative) {
  CountingAllocator allocator;
  variant_t v(LongString(allocator));
  variant_t target(int32_t{1});
  target = std::move(v);
  // A moved-from variant does not turn into kEmpty; it stays a string variant whose text is empty,
  // so typed access to it still works.
  EXPECT_EQ(v.tag(), variant_t::kString8);
  EXPECT_TRUE(v.get<string8_t>().empty());
  EXPECT_EQ(target.get<string8_t>(), kLongText);
  EXPECT_EQ(allocator.LiveBlocks(), 1u);

  string16_t wide(u"a sixteen-bit text that needs a block");
  const char16_t* block = wide.data();
  variant_t w(std::move(wide));
  EXPECT_EQ(w.get<string16_t>().data(), block);  // taken over, not copied
  // The assignment returns the variant, which allows get to be chained onto it.
  EXPECT_EQ(w.assign_string_copy(string16_t(u"b")).get<string16_t>(), u"b");
}

// Empty and null are separate states that exclude each other, and a stored false counts as a
// value.
TEST(VariantOwnershipTest, EmptyAndNullTests) {
  EXPECT_TRUE(variant_t().is_empty());
  EXPECT_FALSE(variant_t().is_null());
  EXPECT_TRUE(variant_t::null_value().is_null());
  EXPECT_FALSE(variant_t::null_value().is_empty());
  EXPECT_FALSE(variant_t(false).is_empty());
}

}  // namespace
}  // namespace oru
