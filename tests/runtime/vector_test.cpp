/*
 * Exercises a growable array and a reference-counting pointer with helpers that count or log. The
 * counting allocator shows when the array takes, outgrows and returns blocks; Tracked counts live
 * elements and can throw from a chosen copy; Recorder logs its AddRef and Release calls so their
 * order can be compared. Several tests keep the array in an inner scope, so that its destructor
 * has run before the final counts are read.
 */
#include "runtime/vector.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "doubles/counting_allocator.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"

namespace oru {
namespace {

using test::CountingAllocator;

// Counts live instances; the copy numbered `s_throw_on_copy` throws.
struct Tracked {
  static inline int s_live = 0;
  static inline int s_copies = 0;
  static inline int s_throw_on_copy = 0;
  int value = 0;
  Tracked() { ++s_live; }
  explicit Tracked(int v) : value(v) { ++s_live; }
  Tracked(const Tracked& other) : value(other.value) {
    // Thrown before the live count rises, since no destructor runs for an object whose constructor
    // threw. Copies are numbered from 1, so a setting of 0 disarms the throw.
    if (++s_copies == s_throw_on_copy) throw std::runtime_error("copy");
    ++s_live;
  }
  // A moved-from object is still destroyed later, so the new one has to be counted as well.
  Tracked(Tracked&& other) noexcept : value(other.value) { ++s_live; }
  Tracked& operator=(Tracked&&) noexcept = default;
  ~Tracked() { --s_live; }
};

TEST(VectorTest, LayoutAndLimits) {
  EXPECT_EQ(sizeof(vector_t<int>), 32u);
  // The limits keep the byte size of a block within 32 bits: 0x3FFFFFFF elements of four bytes
  // make 0xFFFFFFFC.
  EXPECT_EQ(vector_t<string8_t>::max_size(), 0x6666666u);
  EXPECT_EQ(vector_t<objptr_t<>>::max_size(), 0x1FFFFFFFu);
  EXPECT_EQ(vector_t<uint32_t>::max_size(), 0x3FFFFFFFu);
}

// A body written piece by piece resizes at every piece: the storage still
// doubles, so a megabyte in kilobyte steps takes a few blocks, not a thousand.
TEST(VectorTest, ResizeInSmallStepsGrowsGeometrically) {
  CountingAllocator heap;
  {
    vector_t<uint8_t> v{abi_v1_allocator(&heap)};
    // Starting at 1000 and doubling, ten doublings reach 1,024,000, so eleven blocks are enough.
    for (uint32_t size = 1000; size <= 1'000'000; size += 1000) v.resize(size);
    EXPECT_EQ(v.size(), 1'000'000u);
    EXPECT_LE(heap.AllocCount(), 12u);
    EXPECT_LT(v.capacity(), 2'000'000u);
    v.resize(10);
    v.reserve(5'000'000);
    EXPECT_EQ(v.capacity(), 5'000'000u) << "reserve takes what it is asked";
  }
}

TEST(VectorTest, GrowthAllocatesFourThenDoubles) {
  CountingAllocator heap;
  {
    vector_t<uint32_t> v{abi_v1_allocator(&heap)};
    EXPECT_EQ(heap.AllocCount(), 0u);
    v.push_back(1);
    EXPECT_EQ(v.capacity(), 4u);
    // Four elements of four bytes.
    EXPECT_EQ(heap.LastAllocSize(), 16u);
    for (uint32_t i = 2; i <= 4; ++i) v.push_back(i);
    EXPECT_EQ(heap.AllocCount(), 1u);
    v.push_back(5);
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_EQ(heap.AllocCount(), 2u);
    EXPECT_EQ(heap.FreeCount(), 1u);
    // Seventeen values on top of five need 22 places, more than doubling 8 to 16 would give.
    const uint32_t more[] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    v.append(std::begin(more), std::end(more));
    EXPECT_EQ(v.capacity(), 22u);  // n above the size: size + n
    EXPECT_EQ(v.size(), 22u);
    EXPECT_EQ(v[21], 22u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(VectorTest, PushingOwnElementAcrossReallocation) {
  vector_t<string8_t> v;
  v.push_back(string8_t("a long string that is not inline"));
  // Fills the first block of four, so the push after the loop has to grow.
  for (int i = 0; i < 3; ++i) v.push_back(v[0]);
  v.push_back(v[0]);  // reallocates while the argument lives in the old storage
  ASSERT_EQ(v.size(), 5u);
  for (const auto& s : v) EXPECT_EQ(s.view(), "a long string that is not inline");
}

TEST(VectorTest, CopyThatThrowsLeavesNothingBehind) {
  CountingAllocator heap;
  {
    vector_t<Tracked> v{abi_v1_allocator(&heap)};
    for (int i = 0; i < 5; ++i) v.emplace_back(i);
    const int live = Tracked::s_live;
    const size_t blocks = heap.LiveBlocks();
    Tracked::s_copies = 0;
    // The third copy fails with two elements already built; the constructor must destroy those two
    // and return its block.
    Tracked::s_throw_on_copy = 3;
    EXPECT_THROW(vector_t<Tracked> copy(v), std::runtime_error);
    Tracked::s_throw_on_copy = 0;
    EXPECT_EQ(Tracked::s_live, live);
    EXPECT_EQ(heap.LiveBlocks(), blocks);
    vector_t<Tracked> copy(v);
    EXPECT_EQ(copy.get_allocator().get(), &heap);
    // The copy is sized to its five elements, not to the room that growth left in the source.
    EXPECT_EQ(copy.capacity(), 5u);
  }
  EXPECT_EQ(Tracked::s_live, 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(VectorTest, SizedConstructionLimitAndEraseClear) {
  try {
    // One element above max_size; the length has to be rejected before its byte size is computed.
    vector_t<string8_t> v(0x6666667u);
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "construct");
  }
  vector_t<uint32_t> empty(0);
  EXPECT_EQ(empty.capacity(), 0u);

  vector_t<int> v(6);
  EXPECT_EQ(v.capacity(), 6u);
  for (int i = 0; i < 6; ++i) v[i] = i;
  auto it = v.erase(v.begin() + 1, v.begin() + 3);
  EXPECT_EQ(*it, 3);
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 3, 4, 5}));
  v.insert(v.begin(), 9);
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{9, 0, 3, 4, 5}));
  // Clearing destroys the elements but keeps the block for reuse.
  v.clear();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.capacity(), 6u);
  try {
    vector_t<uint32_t> r;
    // Four times this count is 2^32, which would wrap to 0 in a 32-bit byte size.
    r.reserve(0x40000000u);
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector::reserve");
  }
}

// A minimal interface whose AddRef and Release record their order.
struct Recorder : UncountedObjectImpl<IObject> {
  explicit Recorder(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
  uint32_t AddRef() override {
    m_log->push_back(std::string("AddRef ") + m_name);
    return UncountedObjectImpl<IObject>::AddRef();
  }
  uint32_t Release() override {
    m_log->push_back(std::string("Release ") + m_name);
    return UncountedObjectImpl<IObject>::Release();
  }
  // Does nothing because the recorders live on the stack and must not be deleted.
  void DeleteThis() override {}
  std::vector<std::string>* m_log;
  const char* m_name;
};

TEST(ObjptrTest, CopyAddRefsNewBeforeReleasingOld) {
  // Declared first so that it outlives the recorders and pb, whose destructor still logs a
  // release.
  std::vector<std::string> log;
  Recorder a(&log, "a");
  Recorder b(&log, "b");
  objptr_t<IObject> pa = objptr_t<IObject>::share(&a);
  objptr_t<IObject> pb = objptr_t<IObject>::share(&b);
  log.clear();
  // Releasing first could destroy the new object if the old one, or this pointer itself, held its
  // last reference.
  pa = pb;
  EXPECT_EQ(log, (std::vector<std::string>{"AddRef b", "Release a"}));
  log.clear();
  objptr_t<IObject> moved(std::move(pa));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(pa);
  moved.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"Release b"}));

  IObject* raw = &a;
  // Gives ReleaseObject a reference of its own to drop.
  a.AddRef();
  log.clear();
  ReleaseObject(raw);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"Release a"}));
  // An all-ones pointer refers to no object, so ReleaseObject must set it to null without calling
  // through it.
  IObject* sentinel = reinterpret_cast<IObject*>(~uintptr_t{0});
  ReleaseObject(sentinel);
  EXPECT_EQ(sentinel, nullptr);
}

}  // namespace
}  // namespace oru
