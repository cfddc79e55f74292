/*
 * Compares structures field by field through descriptor tables and exercises the holders, type
 * operations and vector helpers those descriptors rely on. Sample and a few smaller records
 * describe their members in tables. CompareValues walks these and answers 0 for equal, 1 for
 * different, or a failure code when a field cannot be compared. Nested types are found through a
 * helper, a type record or a provider, depending on the field. Counting allocators and helpers
 * show how often memory or elements were touched. The two counting helpers are globals shared by
 * the tests, so their counters must be reset before use.
 */
#include "runtime/ser_descriptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>

#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "runtime/basic_string.h"
#include "runtime/variant.h"
#include "runtime/vector.h"

namespace oru {
namespace {

using test::CountingAllocator;
using test::FakeMetaInfoProvider;

// Also the answer the vector helpers give for null pointers and for an index past the end, so the
// code by itself does not say which argument was wrong.
constexpr result_t kMissingDescriptor = static_cast<result_t>(0x80000046);

// A vector helper that counts element accesses and can fail one of them.
template <class V>
class CountingVectorHelper final : public SerVectorHelper {
 public:
  result_t resize(void* v, uint32_t n) const override { return Real().resize(v, n); }
  result_t size(void* v, uint32_t* n) const override { return Real().size(v, n); }
  // The count goes up before the test, so fail_at = 1 hits the first call and 0, the idle value,
  // hits none. The failing call returns without setting the element pointer.
  result_t at(void* v, uint32_t i, void** e) const override {
    const uint32_t call = ++calls;
    if (call == fail_at) return fail_with;
    return Real().at(v, i, e);
  }
  result_t element_descriptor(const SerObjDescriptor** d) const override { return Real().element_descriptor(d); }
  result_t element_size(uint32_t* n) const override { return Real().element_size(n); }

  // Leaves fail_with alone; a test that changes that code has to restore it itself.
  void Reset() const {
    calls = 0;
    fail_at = 0;
  }

  // Mutable because the interface methods are const and the helper objects are const globals.
  mutable std::atomic<uint32_t> calls{0};
  mutable uint32_t fail_at = 0;  // 1: the next at() call
  mutable result_t fail_with = static_cast<result_t>(0x80001111);

 private:
  static const SerVectorHelper& Real() { return SerVectorHelperImpl<V>::kHelper; }
};

struct Nested {
  uint32_t id = 0;
  string8_t label;
};
ORU_SER_OBJECT(Nested, 0x7E570101);

// Every kind of field the comparison knows, once.
struct Sample {
  uint32_t number = 0;
  string16_t text;
  vector_t<string8_t> strings;
  vector_t<Nested> nested;
  types::optional_t<bool> flag;
  variant_t value;
  uint8_t bytes[4] = {};
  Nested inner;  // by serid, its descriptor from the provider
};
ORU_SER_OBJECT(Sample, 0x7E570102);

// Globals because the field tables below are constant-initialised and store the addresses of these
// objects.
const CountingVectorHelper<vector_t<string8_t>> g_strings_helper;
const CountingVectorHelper<vector_t<Nested>> g_nested_helper;

// SerEndField closes the table. No length is stored beside it, so a table without this last row
// would be read past its end.
constinit const SerFieldDescriptor kNestedFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(Nested, id)),
    SerField(ser_type::kString8, "label", 0, ORU_SER_OFFSET_SIZE(Nested, label)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(Nested, "Nested", kNestedFields);

constinit const SerFieldDescriptor kOptionalBoolType = SerOptionalTypeRecord<bool>(ser_type::kBool);

// The two vector fields name the counting helpers, so element accesses made during a comparison
// can be counted and made to fail. The field inner has no record of its own type, so its
// descriptor must come from the provider by serid.
constinit const SerFieldDescriptor kSampleFields[] = {
    SerField(ser_type::kUInt32, "number", 0, ORU_SER_OFFSET_SIZE(Sample, number)),
    SerField(ser_type::kString16, "text", 0, ORU_SER_OFFSET_SIZE(Sample, text)),
    SerVectorField(ser_type::kString8, "strings", ser_flags::kVector, ORU_SER_OFFSET_SIZE(Sample, strings),
                   &g_strings_helper),
    SerVectorField(Nested_SerObjTraits::eIID, "nested", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(Sample, nested), &g_nested_helper),
    SerTypedField(ser_type::kBool, "flag", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Sample, flag),
                  &kOptionalBoolType),
    SerField(ser_type::kVariant, "value", 0, ORU_SER_OFFSET_SIZE(Sample, value)),
    SerField(ser_type::kUInt8, "bytes", ser_flags::kArray, ORU_SER_OFFSET_SIZE(Sample, bytes)),
    SerField(Nested_SerObjTraits::eIID, "inner", ser_flags::kStruct, ORU_SER_OFFSET_SIZE(Sample, inner)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Sample, "Sample", kSampleFields);

const SerObjDescriptor* SampleDescriptor() { return SerObjDescriptorImpl<Sample>::GetDescriptor(); }

Nested MakeNested(uint32_t id, const char* label) {
  Nested n;
  n.id = id;
  n.label = label;
  return n;
}

// Builds a new value on each call, so two samples are equal in content while their strings and
// vectors live in separate memory. A comparison by address would tell them apart.
Sample MakeSample() {
  Sample s;
  s.number = 7;
  s.text = u"seven";
  s.strings.push_back(string8_t("a"));
  s.strings.push_back(string8_t("b"));
  s.nested.push_back(MakeNested(1, "one"));
  s.nested.push_back(MakeNested(2, "two"));
  // The first value is the bool itself, the second says whether it is present.
  s.flag = {true, true};
  s.value = int32_t{5};
  s.bytes[0] = 9;
  s.inner = MakeNested(3, "three");
  return s;
}

// Clears both counters and any planned failure first, so the counts read afterwards belong to this
// call alone. A test that plans a failure must therefore call CompareValues directly.
result_t Compare(const Sample& a, const Sample& b, IMetaInfoProvider* provider) {
  g_strings_helper.Reset();
  g_nested_helper.Reset();
  return CompareValues(&a, &b, SampleDescriptor(), SampleDescriptor(), provider);
}

// --- comparison by content ---

int32_t g_five = 5;

// The change is applied to the second of two equal samples, so a result of 1 can come from that
// field alone.
struct CompareCase {
  const char* name;
  std::function<void(Sample&)> change_b;
  result_t result;
};

// The variant rows show that the value counts and not its type: a reference to an int32 5 and a
// uint8 5 both equal the stored int32 5. The optional differs both when its presence changes and
// when its value does.
const CompareCase kCompareCases[] = {
    {"copies", [](Sample&) {}, 0},
    {"number", [](Sample& b) { b.number = 8; }, 1},
    {"16-bit text", [](Sample& b) { b.text = u"Seven"; }, 1},
    {"string element", [](Sample& b) { b.strings[1] = "c"; }, 1},
    {"nested element's label", [](Sample& b) { b.nested[1].label = "zwei"; }, 1},
    {"optional present against absent", [](Sample& b) { b.flag.has_value = false; }, 1},
    {"optional values", [](Sample& b) { b.flag.value = false; }, 1},
    {"variant 0x4005 against 5 of one number", [](Sample& b) { b.value = variant_t::reference(&g_five); }, 0},
    {"variant 6 against 5", [](Sample& b) { b.value = int32_t{6}; }, 1},
    {"variant uint8 5 against int32 5", [](Sample& b) { b.value = uint8_t{5}; }, 0},
    {"fixed byte array", [](Sample& b) { b.bytes[3] = 1; }, 1},
    {"nested by serid", [](Sample& b) { b.inner.id = 4; }, 1},
};

TEST(CompareValuesTest, FieldByField) {
  FakeMetaInfoProvider provider;
  for (const CompareCase& c : kCompareCases) {
    SCOPED_TRACE(c.name);
    const Sample a = MakeSample();
    Sample b = MakeSample();
    c.change_b(b);
    EXPECT_EQ(Compare(a, b, &provider), c.result);
  }
}

TEST(CompareValuesTest, ValueWithItselfIsEqual) {
  FakeMetaInfoProvider provider;
  const Sample a = MakeSample();
  EXPECT_EQ(Compare(a, a, &provider), 0);
}

// Null values are settled before descriptors are looked at: two nulls are equal with no descriptor
// at all, and one null is a plain difference. With two values, a missing descriptor on either side
// is a failure, even when both pointers are the same; equal addresses are no shortcut.
TEST(CompareValuesTest, NullValuesAndMissingDescriptors) {
  const Sample a = MakeSample();
  EXPECT_EQ(CompareValues(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(CompareValues(&a, nullptr, SampleDescriptor(), SampleDescriptor()), 1);
  EXPECT_EQ(CompareValues(&a, &a, SampleDescriptor(), nullptr), kMissingDescriptor);
  EXPECT_EQ(CompareValues(&a, &a, nullptr, SampleDescriptor()), kMissingDescriptor);
  // Without a provider the nested field's descriptor cannot be found.
  EXPECT_EQ(Compare(a, a, nullptr), kMissingDescriptor);
}

// Values of two types count as different, result 1, and not as a failure.
TEST(CompareValuesTest, DifferentSeridsDiffer) {
  FakeMetaInfoProvider provider;
  const Sample a = MakeSample();
  const Nested n = MakeNested(1, "one");
  EXPECT_EQ(CompareValues(&a, &n, SampleDescriptor(), SerObjDescriptorImpl<Nested>::GetDescriptor(), &provider), 1);
}

// Each clone_from makes its own block, so the two full holders agree in content but not in
// address. An empty holder equals another empty one and differs from a full one in either order.
TEST(CompareValuesTest, HoldersByContent) {
  CountingAllocator allocator;
  FakeMetaInfoProvider provider;
  const anydescrptr_holder_t<> empty_a;
  const anydescrptr_holder_t<> empty_b;
  anydescrptr_holder_t<> full;
  full.clone_from(MakeSample(), &allocator);
  anydescrptr_holder_t<> other;
  other.clone_from(MakeSample(), &allocator);

  EXPECT_EQ(CompareValues(empty_a, empty_b, &provider), 0);
  EXPECT_EQ(CompareValues(empty_a, full, &provider), 1);
  EXPECT_EQ(CompareValues(full, empty_a, &provider), 1);
  EXPECT_EQ(CompareValues(full, other, &provider), 0);
}

// Each variant takes its own copy of the held structure, while variant_t::reference looks through
// to the holder. Setting the holder's number to 1 therefore changes what the reference sees, and
// the copy in a still has 7.
TEST(CompareValuesTest, VariantsHoldingStructuresCompareByContent) {
  CountingAllocator allocator;
  FakeMetaInfoProvider provider;
  anydescrptr_holder_t<> holder;
  holder.clone_from(MakeSample(), &allocator);
  const variant_t a(holder);
  const variant_t b(holder);
  EXPECT_FALSE(a == b);  // equality is identity
  EXPECT_EQ(CompareVariants(a, b, &provider), 0);
  EXPECT_EQ(CompareVariants(a, variant_t::reference(&holder), &provider), 0);
  holder.get<Sample>()->number = 1;
  EXPECT_EQ(CompareVariants(a, variant_t::reference(&holder), &provider), 1);
  EXPECT_EQ(CompareVariants(a, variant_t(int32_t{1}), &provider), 1);
  EXPECT_EQ(CompareVariants(variant_t(uint8_t{5}), variant_t(int32_t{5}), &provider), 0);
}

// The lengths, 2 against 3, settle the result, so at() must not be called even once.
TEST(CompareValuesTest, StringVectorsOfDifferentLengthsDifferWithoutElementAccess) {
  FakeMetaInfoProvider provider;
  const Sample a = MakeSample();
  Sample b = MakeSample();
  b.strings.push_back(string8_t("c"));
  EXPECT_EQ(Compare(a, b, &provider), 1);
  EXPECT_EQ(g_strings_helper.calls.load(), 0u);
}

TEST(CompareValuesTest, NestedVectorsCompareElementByElement) {
  FakeMetaInfoProvider provider;
  const Sample a = MakeSample();
  const Sample b = MakeSample();
  EXPECT_EQ(Compare(a, b, &provider), 0);
  EXPECT_EQ(g_nested_helper.calls.load(), 4u);  // two elements on each side
  // The changed id is in element 0, so one access on each side is enough to find it and the second
  // pair is not read.
  Sample c = MakeSample();
  c.nested[0].id = 9;
  EXPECT_EQ(Compare(a, c, &provider), 1);
  EXPECT_EQ(g_nested_helper.calls.load(), 2u);  // stops at the first difference
}

// Calls 1 and 2 read element 0 on both sides and call 3 starts on element 1. The helper's code
// must come back as it is, not as 0 or 1.
TEST(CompareValuesTest, FailingElementAccessIsAFailureNotEqual) {
  FakeMetaInfoProvider provider;
  const Sample a = MakeSample();
  const Sample b = MakeSample();
  g_strings_helper.Reset();
  g_nested_helper.Reset();
  g_strings_helper.fail_at = 3;  // the second element of the first vector
  EXPECT_EQ(CompareValues(&a, &b, SampleDescriptor(), SampleDescriptor(), &provider),
            static_cast<result_t>(0x80001111));
  // The helper is a global, so a planned failure left in place could strike in a later test.
  g_strings_helper.Reset();
}

// The value bytes differ, true against false, but neither is present, so they must not be read as
// content.
TEST(CompareValuesTest, OptionalBoolsBothAbsentAreEqualWhateverTheirValueBytes) {
  FakeMetaInfoProvider provider;
  Sample a = MakeSample();
  Sample b = MakeSample();
  a.flag = {true, false};
  b.flag = {false, false};
  EXPECT_EQ(Compare(a, b, &provider), 0);
}

// This provider is given the Sample descriptor alone, so the lookup for Nested misses. Its code is
// passed through unchanged, and the comparison stops after that single request.
TEST(CompareValuesTest, UnknownNestedSeridGivesTheProvidersCode) {
  FakeMetaInfoProvider provider{SampleDescriptor()};
  provider.SetMissingResult(static_cast<result_t>(0x80002222));
  const Sample a = MakeSample();
  EXPECT_EQ(Compare(a, a, &provider), static_cast<result_t>(0x80002222));
  EXPECT_EQ(provider.Requests(), std::vector<types::serid_t>{Nested_SerObjTraits::eIID});
}

// Single-field records for the failure rules and the optional forms.
struct OneField {
  vector_t<string8_t> strings;
  types::optional_t<bool> flag;
};

// Flagged as a vector but built with SerField, which takes no helper, so the elements cannot be
// reached.
const SerFieldDescriptor kVectorWithoutHelper[] = {
    SerField(ser_type::kString8, "strings", ser_flags::kVector, ORU_SER_OFFSET_SIZE(OneField, strings)),
    SerEndField()};
const SerFieldDescriptor kOptionalWithoutTypeRecord[] = {
    SerField(ser_type::kBool, "flag", ser_flags::kOptional, ORU_SER_OFFSET_SIZE(OneField, flag)), SerEndField()};
// Unlike the form above, this one is compared without a type record; the presence flag is read
// from behind the value.
const SerFieldDescriptor kOptionalPresenceLast[] = {
    SerField(ser_type::kBool, "flag", ser_flags::kOptionalLast, ORU_SER_OFFSET_SIZE(OneField, flag)),
    SerEndField()};

// These descriptors are filled in by hand and handed straight to CompareValues. They are not
// published and have no type operations, which a comparison of these fields does not need.
const SerObjDescriptor kVectorWithoutHelperDescriptor{0x7E570103, "OneField", sizeof(OneField), kVectorWithoutHelper,
                                                      nullptr};
const SerObjDescriptor kOptionalWithoutTypeRecordDescriptor{0x7E570104, "OneField", sizeof(OneField),
                                                            kOptionalWithoutTypeRecord, nullptr};
const SerObjDescriptor kOptionalPresenceLastDescriptor{0x7E570105, "OneField", sizeof(OneField),
                                                       kOptionalPresenceLast, nullptr};

struct RuleCase {
  const char* name;
  const SerObjDescriptor* descriptor;
  OneField a;
  OneField b;
  result_t result;
};

// The first two rows compare empty, equal values and still expect failure codes: a badly described
// field is an error and does not pass as equal. In the other rows the first pair of braces is the
// empty vector and the second the optional, value before presence.
TEST(CompareValuesTest, FieldRules) {
  const RuleCase cases[] = {
      {"vector without helpers", &kVectorWithoutHelperDescriptor, {}, {}, static_cast<result_t>(0x8000005D)},
      {"0x2000000 without type records", &kOptionalWithoutTypeRecordDescriptor, {}, {},
       static_cast<result_t>(0x80000040)},
      {"0x1000000 both absent, stale bytes differ", &kOptionalPresenceLastDescriptor, {{}, {true, false}},
       {{}, {false, false}}, 0},
      {"0x1000000 one present", &kOptionalPresenceLastDescriptor, {{}, {true, true}}, {{}, {true, false}}, 1},
      {"0x1000000 both present, values differ", &kOptionalPresenceLastDescriptor, {{}, {true, true}},
       {{}, {false, true}}, 1},
      {"0x1000000 both present, equal", &kOptionalPresenceLastDescriptor, {{}, {true, true}}, {{}, {true, true}}, 0},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareValues(&c.a, &c.b, c.descriptor, c.descriptor), c.result);
  }
}

// Nested structures reached through a type record, holders and untyped values.
struct Indirect {
  Nested through;
  anydescrptr_holder_t<> holder;
  anyptr_holder_t raw;
};

constinit const SerFieldDescriptor kNestedType = SerStructTypeRecord<Nested>();
const SerFieldDescriptor kIndirectFields[] = {
    SerTypedField(Nested_SerObjTraits::eIID, "through", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(Indirect, through), &kNestedType),
    SerField(0, "holder", ser_flags::kHolder, ORU_SER_OFFSET_SIZE(Indirect, holder)),
    SerField(0, "raw", ser_flags::kUntypedStruct, ORU_SER_OFFSET_SIZE(Indirect, raw)), SerEndField()};
const SerObjDescriptor kIndirectDescriptor{0x7E570107, "Indirect", sizeof(Indirect), kIndirectFields, nullptr};

// Changes one member at a time and restores it before the next, so each result of 1 has a single
// cause. The allocator is declared before the values and so outlives the holders that free through
// it.
TEST(CompareValuesTest, TypeRecordsHoldersAndUntypedValues) {
  CountingAllocator allocator;
  FakeMetaInfoProvider provider;
  Nested raw_a = MakeNested(5, "raw");
  Nested raw_b = MakeNested(5, "raw");
  // The holder gets its own copy, but raw keeps the caller's pointer, so raw_a and raw_b must
  // outlive the structures made here. That also lets the test change raw_b from outside.
  auto make = [&](Nested* raw) {
    Indirect v;
    v.through = MakeNested(1, "through");
    v.holder.clone_from(MakeNested(2, "held"), &allocator);
    v.raw.value = raw;
    v.raw.serid = Nested_SerObjTraits::eIID;
    return v;
  };
  Indirect a = make(&raw_a);
  Indirect b = make(&raw_b);
  const SerObjDescriptor* d = &kIndirectDescriptor;
  EXPECT_EQ(CompareValues(&a, &b, d, d, &provider), 0);
  EXPECT_EQ(CompareValues(&a, &b, d, d, nullptr), kMissingDescriptor);  // the untyped value needs the provider

  // The null provider would make the untyped value fail, as the line above shows; getting 1 here
  // means the difference was found before that field was reached.
  b.through.id = 9;  // found through the type record's descriptor slot, no provider asked
  EXPECT_EQ(CompareValues(&a, &b, d, d, nullptr), 1);
  b.through.id = 1;
  b.holder.get<Nested>()->label = "other";
  EXPECT_EQ(CompareValues(&a, &b, d, d, &provider), 1);
  b.holder.get<Nested>()->label = "held";
  raw_b.label = "changed";
  EXPECT_EQ(CompareValues(&a, &b, d, d, &provider), 1);
  // An empty value against a full one differs; once both are empty they are equal, with the serid
  // still set on both sides.
  b.raw.value = nullptr;  // an empty untyped value
  EXPECT_EQ(CompareValues(&a, &b, d, d, &provider), 1);
  a.raw.value = nullptr;
  EXPECT_EQ(CompareValues(&a, &b, d, d, &provider), 0);
}

// --- holders ---

// A structure whose destructor frees a block of its own.
struct Owner {
  string8_t text;
};
ORU_SER_OBJECT(Owner, 0x7E570106);
constinit const SerFieldDescriptor kOwnerFields[] = {
    SerField(ser_type::kString8, "text", 0, ORU_SER_OFFSET_SIZE(Owner, text)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(Owner, "Owner", kOwnerFields);

// The string allocates from its own counter, separate from the one holding the Owner block. A
// destructor that does not run thus shows as a live string block even if the Owner's memory was
// freed.
Owner MakeOwner(CountingAllocator& strings, const char* text) {
  return Owner{string8_t(text, abi_v1_allocator(&strings))};
}

// One holder owns one block for the structure and one for its long string. Copying doubles both
// counts to 2, and resetting the copy brings both back to 1, which takes a destructor call as well
// as a free.
TEST(HolderTest, CopyKeepsTheSourcesAllocatorAndResetDestroysAndFreesThroughIt) {
  CountingAllocator values;
  CountingAllocator strings;
  anydescrptr_holder_t<> source;
  source.clone_from(MakeOwner(strings, "a text that needs a block of its own"), &values);
  ASSERT_EQ(values.LiveBlocks(), 1u);
  ASSERT_EQ(strings.LiveBlocks(), 1u);

  anydescrptr_holder_t<> copy(source);
  EXPECT_EQ(copy.allocator(), &values);
  EXPECT_EQ(copy.descriptor(), SerObjDescriptorImpl<Owner>::GetDescriptor());
  EXPECT_NE(copy.value(), source.value());
  EXPECT_EQ(values.LiveBlocks(), 2u);
  EXPECT_EQ(strings.LiveBlocks(), 2u);
  EXPECT_EQ(values.BlockSize(copy.value()), sizeof(Owner));

  copy.reset();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.allocator(), &values);  // descriptor and allocator stay
  EXPECT_EQ(copy.descriptor(), SerObjDescriptorImpl<Owner>::GetDescriptor());
  EXPECT_EQ(values.LiveBlocks(), 1u);
  EXPECT_EQ(strings.LiveBlocks(), 1u);  // the destructor ran
}

// The allocator passed to assign wins over the one the source uses. Assigning an empty holder
// destroys the old value, so the count in second goes from 1 to 0.
TEST(HolderTest, AssignWithAnAllocatorClonesThere) {
  CountingAllocator first;
  CountingAllocator second;
  CountingAllocator strings;
  anydescrptr_holder_t<> source;
  source.clone_from(MakeOwner(strings, "x"), &first);
  anydescrptr_holder_t<> target;
  target.assign(source, &second);
  EXPECT_EQ(target.allocator(), &second);
  EXPECT_EQ(second.LiveBlocks(), 1u);
  EXPECT_EQ(target.get<Owner>()->text, "x");
  target.assign(anydescrptr_holder_t<>(), &second);
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(second.LiveBlocks(), 0u);
}

// A null allocator and an allocator that refuses both end in bad_alloc. The old value must keep
// its address and text, so it may not be destroyed until the new block has been obtained.
TEST(HolderTest, CloneFromWithoutAllocatorOrMemoryThrowsAndKeepsTheTarget) {
  CountingAllocator values;
  CountingAllocator strings;
  anydescrptr_holder_t<> target;
  target.clone_from(MakeOwner(strings, "kept"), &values);
  void* const kept = target.value();
  const Owner other = MakeOwner(strings, "other");

  EXPECT_THROW(target.clone_from(&other, SerObjDescriptorImpl<Owner>::GetDescriptor(), nullptr), std::bad_alloc);
  EXPECT_EQ(target.value(), kept);
  values.RefuseAlloc();
  EXPECT_THROW(target.clone_from(other, &values), std::bad_alloc);
  EXPECT_EQ(target.value(), kept);
  EXPECT_EQ(target.get<Owner>()->text, "kept");
  EXPECT_EQ(values.LiveBlocks(), 1u);
}

TEST(HolderTest, SelfAssignmentDoesNothing) {
  CountingAllocator values;
  CountingAllocator strings;
  anydescrptr_holder_t<> holder;
  holder.clone_from(MakeOwner(strings, "self"), &values);
  void* const value = holder.value();
  const uint32_t allocs = values.AllocCount();
  // The alias gives the same holder a second name, so the assignment below is not written as
  // holder = holder, which compilers can warn about.
  anydescrptr_holder_t<>& same = holder;
  holder = same;
  EXPECT_EQ(holder.value(), value);
  EXPECT_EQ(values.AllocCount(), allocs);
  // No block is allocated or freed: the assignment must not clone the value and drop the original.
  EXPECT_EQ(values.FreeCount(), 0u);
}

// Moving passes the block itself on, so the pointer stays the same through both moves. Reading a
// moved-from holder is deliberate here, since being empty is part of what is promised.
TEST(HolderTest, MoveLeavesTheSourceEmptyWithoutAllocating) {
  CountingAllocator values;
  CountingAllocator strings;
  anydescrptr_holder_t<> source;
  source.clone_from(MakeOwner(strings, "moved"), &values);
  void* const value = source.value();
  const uint32_t allocs = values.AllocCount();

  anydescrptr_holder_t<> target(std::move(source));
  EXPECT_EQ(target.value(), value);
  EXPECT_TRUE(source.empty());
  anydescrptr_holder_t<> assigned;
  assigned.clone_from(MakeOwner(strings, "old"), &values);
  assigned = std::move(target);
  EXPECT_EQ(assigned.value(), value);
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(values.AllocCount(), allocs + 1);  // "old" only
  EXPECT_EQ(values.LiveBlocks(), 1u);           // "old" was destroyed
}

TEST(HolderTest, DestructionReleasesTheAllocator) {
  CountingAllocator values;
  {
    anydescrptr_holder_t<> holder;
    holder.clone_from(MakeNested(1, "n"), &values);
    // One reference of the allocator's own and one held by the holder, which needs it later to
    // free its value.
    EXPECT_EQ(values.RefCount(), 2u);
  }
  EXPECT_EQ(values.RefCount(), 1u);
  EXPECT_EQ(values.LiveBlocks(), 0u);
}

// --- type operations ---

TEST(TypeOperationsTest, StructureAndPlainValueOperations) {
  CountingAllocator values;
  const SerObjDescriptorHelper& ops = *SerObjDescriptorImpl<Nested>::GetDescriptor()->helper;
  // Raw storage of the right size and alignment; construct builds in place and returns the same
  // address. It needs a matching destroy but no free, as the memory belongs to this function.
  alignas(Nested) unsigned char place[sizeof(Nested)];
  auto* built = static_cast<Nested*>(ops.construct(place, nullptr));
  ASSERT_EQ(static_cast<void*>(built), static_cast<void*>(place));
  EXPECT_EQ(built->id, 0u);  // value-initialised
  const Nested source = MakeNested(4, "four");
  // The source comes first and the target second, and so it is with move below.
  ops.assign(&source, built);
  EXPECT_EQ(built->label, "four");
  ops.destroy(built);

  const SerObjDescriptorHelper& plain = *kOptionalBoolType.type_operations;
  types::optional_t<bool> a{true, true};
  types::optional_t<bool> b;
  // For the plain optional, construct returns null, unlike the structure's version, so the result
  // cannot be used as the object's address.
  EXPECT_EQ(plain.construct(&b, nullptr), nullptr);
  EXPECT_TRUE(plain.move(&a, &b));
  EXPECT_TRUE(b.value && b.has_value);
  void* clone = plain.clone(&a, &values);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(values.BlockSize(clone), sizeof(a));
  // The clone is given straight back to its allocator; an optional bool has nothing to destroy
  // first.
  values.Free(clone);
}

// --- vector helpers ---

struct HelperCase {
  const char* name;
  std::function<result_t(const SerVectorHelper&, void*)> call;
  result_t result;
};

// The first half runs the successful calls and leaves v with three elements, which the table then
// relies on: index 3 is the first one out of range.
TEST(VectorHelperTest, Operations) {
  const SerVectorHelper& strings = SerVectorHelperImpl<vector_t<string8_t>>::kHelper;
  const SerVectorHelper& nested = SerVectorHelperImpl<vector_t<Nested>>::kHelper;
  vector_t<string8_t> v;
  v.push_back(string8_t("a"));

  uint32_t count = 0;
  EXPECT_EQ(strings.size(&v, &count), 0);
  EXPECT_EQ(count, 1u);
  void* element = nullptr;
  EXPECT_EQ(strings.at(&v, 0, &element), 0);
  // at() hands out the address of the element inside the vector and not a copy, so writes through
  // it change the vector.
  EXPECT_EQ(element, &v[0]);
  EXPECT_EQ(strings.resize(&v, 3), 0);
  EXPECT_EQ(v.size(), 3u);
  uint32_t size = 0;
  EXPECT_EQ(strings.element_size(&size), 0);
  EXPECT_EQ(size, sizeof(string8_t));
  const SerObjDescriptor* descriptor = nullptr;
  EXPECT_EQ(nested.element_descriptor(&descriptor), 0);
  EXPECT_EQ(descriptor, SerObjDescriptorImpl<Nested>::GetDescriptor());

  // Each entry is called with the string helper and a pointer to v; entries that test a null
  // vector ignore that pointer. A string has no descriptor, which is reported as 0x8000004C, a
  // different answer from the one for null arguments.
  const HelperCase cases[] = {
      {"index at the count", [](const SerVectorHelper& h, void* p) {
         void* e = nullptr;
         return h.at(p, 3, &e);
       }, static_cast<result_t>(0x80000046)},
      {"element descriptor of a string vector", [](const SerVectorHelper& h, void*) {
         const SerObjDescriptor* d = nullptr;
         return h.element_descriptor(&d);
       }, static_cast<result_t>(0x8000004C)},
      {"null vector to size", [](const SerVectorHelper& h, void*) {
         uint32_t n = 0;
         return h.size(nullptr, &n);
       }, static_cast<result_t>(0x80000046)},
      {"null count", [](const SerVectorHelper& h, void* p) { return h.size(p, nullptr); },
       static_cast<result_t>(0x80000046)},
      {"null element", [](const SerVectorHelper& h, void* p) { return h.at(p, 0, nullptr); },
       static_cast<result_t>(0x80000046)},
      {"null vector to resize", [](const SerVectorHelper& h, void*) { return h.resize(nullptr, 1); },
       static_cast<result_t>(0x80000046)},
      {"null descriptor", [](const SerVectorHelper& h, void*) { return h.element_descriptor(nullptr); },
       static_cast<result_t>(0x80000046)},
      {"null size", [](const SerVectorHelper& h, void*) { return h.element_size(nullptr); },
       static_cast<result_t>(0x80000046)},
  };
  for (const HelperCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(strings, &v), c.result);
  }
}

// The arguments are valid throughout, so 0x80000042 comes from the helper itself and not from an
// argument check.
TEST(VectorHelperTest, NoHelperAnswersNotSupportedEverywhere) {
  const SerVectorHelper& none = NoSerVectorHelperImpl<void>::kHelper;
  vector_t<uint8_t> v;
  uint32_t n = 0;
  void* e = nullptr;
  const SerObjDescriptor* d = nullptr;
  const result_t results[] = {none.resize(&v, 1), none.size(&v, &n), none.at(&v, 0, &e),
                              none.element_descriptor(&d), none.element_size(&n)};
  for (const result_t rc : results) EXPECT_EQ(rc, static_cast<result_t>(0x80000042));
}

// --- nested descriptors ---

TEST(NestedDescriptorTest, KindThirtySevenOrTypeRecordFlagOnly) {
  // 0x25 is 37, the kind that uses a type record. The record is also set in the row called
  // neither, where it must be ignored, and it is null in the row called unset, where the right
  // kind alone gives null.
  const SerFieldDescriptor kind37 = SerTypedField(ser_type::kBool, "a", 0x25, 0, 2, &kOptionalBoolType);
  const SerFieldDescriptor flagged =
      SerTypedField(Nested_SerObjTraits::eIID, "b", ser_flags::kStructThroughTypeRecord, 0, 48, &kOptionalBoolType);
  const SerFieldDescriptor neither = SerTypedField(ser_type::kBool, "c", 0, 0, 2, &kOptionalBoolType);
  const SerFieldDescriptor unset = SerTypedField(ser_type::kBool, "d", 0x25, 0, 2, nullptr);
  // The static form and the member form are both used and follow the same rule.
  EXPECT_EQ(SerFieldDescriptor::GetNestedDescriptor(kind37), &kOptionalBoolType);
  EXPECT_EQ(flagged.GetNestedDescriptor(), &kOptionalBoolType);
  EXPECT_EQ(neither.GetNestedDescriptor(), nullptr);
  EXPECT_EQ(unset.GetNestedDescriptor(), nullptr);
}

// The record is a compile-time constant, so it stores the address of the descriptor variable; the
// descriptor itself is read through that address when needed.
TEST(NestedDescriptorTest, StructTypeRecordPointsAtTheDescriptorVariable) {
  constexpr SerFieldDescriptor record = SerStructTypeRecord<Nested>();
  EXPECT_EQ(record.type, Nested_SerObjTraits::eIID);
  EXPECT_EQ(record.flags, ser_flags::kStruct);
  EXPECT_EQ(record.size, sizeof(Nested));
  ASSERT_NE(record.descriptor_slot, nullptr);
  EXPECT_EQ(*record.descriptor_slot, SerObjDescriptorImpl<Nested>::GetDescriptor());
  EXPECT_EQ(record.type_operations, SerObjDescriptorImpl<Nested>::GetDescriptor()->helper);
}

// Publications form a linked list that can hold other entries as well, so the loop searches for
// the two descriptors and expects no order or length.
TEST(PublicationTest, PublishedDescriptorsAreListed) {
  bool sample = false;
  bool nested = false;
  for (const SerDescriptorPublication* p = FirstPublishedDescriptor(); p != nullptr; p = p->next()) {
    sample = sample || p->descriptor() == SampleDescriptor();
    nested = nested || p->descriptor() == SerObjDescriptorImpl<Nested>::GetDescriptor();
  }
  EXPECT_TRUE(sample);
  EXPECT_TRUE(nested);
  EXPECT_EQ(SerObjId_Unqualified<Sample>::eIID, 0x7E570102u);
}

}  // namespace
}  // namespace oru
