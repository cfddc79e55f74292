/*
 * Runs one sequence of interface queries and releases over four classes that share the same two
 * interfaces. The expected answers differ in just two table columns: whether a miss clears the
 * caller's pointer, and whether the object shows in the module object count. Each row creates its
 * object, walks its references down to zero and checks that the module count is back where it
 * started.
 */
#include "runtime/object_impl.h"

#include <gtest/gtest.h>

#include "runtime/module_object_count.h"

namespace oru {
namespace {

// The protected, non-virtual destructor stops callers from deleting through the interface; Release
// is the way to give an object up.
struct IFirst : IObject {
  static constexpr iid_t iid = 0x0B1E0001;

 protected:
  ~IFirst() = default;
};

struct ISecond : IObject {
  static constexpr iid_t iid = 0x0B1E0002;

 protected:
  ~ISecond() = default;
};

class Clearing final : public ObjectImpl<IFirst, ISecond> {};
class Keeping final : public ObjectImpl<OutUntouchedOnMiss, IFirst, ISecond> {};
class UncountedClearing final : public UncountedObjectImpl<IFirst, ISecond> {};
class UncountedKeeping final : public UncountedObjectImpl<OutUntouchedOnMiss, IFirst, ISecond> {};

// What a caller's variable holds after an unanswered id: null, or what it
// held before.
enum class OnMiss { kCleared, kKept };

struct Row {
  const char* name;
  IFirst* (*make)();
  OnMiss on_miss;
  bool counted;
};

template <class T>
IFirst* Make() {
  return new T();
}

const Row kRows[] = {
    {"ObjectImpl", &Make<Clearing>, OnMiss::kCleared, true},
    {"ObjectImpl, tagged", &Make<Keeping>, OnMiss::kKept, true},
    {"UncountedObjectImpl", &Make<UncountedClearing>, OnMiss::kCleared, false},
    {"UncountedObjectImpl, tagged", &Make<UncountedKeeping>, OnMiss::kKept, false},
};

TEST(ObjectImplTest, AnUnansweredIdClearsOutUnlessTheClassIsTagged) {
  for (const Row& row : kRows) {
    const int32_t before = GetModuleObjectCount();
    IFirst* object = row.make();
    EXPECT_EQ(GetModuleObjectCount(), before + (row.counted ? 1 : 0)) << row.name;

    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(0, &out), 0) << row.name;
    EXPECT_EQ(out, static_cast<IObject*>(object)) << row.name;
    static_cast<IObject*>(out)->Release();
    ASSERT_EQ(object->QueryInterface(ISecond::iid, &out), 0) << row.name;
    ISecond* second = static_cast<ISecond*>(out);
    EXPECT_NE(static_cast<void*>(second), static_cast<void*>(object)) << row.name;

    // The ISecond pointer has a different address from the IFirst one, so the miss is asked
    // through both; held starts at &out merely to be recognisably non-null.
    for (IObject* const asked : {static_cast<IObject*>(object), static_cast<IObject*>(second)}) {
      void* held = &out;
      EXPECT_EQ(asked->QueryInterface(0x0B1E0003, &held), kInterfaceNotSupported) << row.name;
      EXPECT_EQ(held, row.on_miss == OnMiss::kCleared ? nullptr : static_cast<void*>(&out)) << row.name;
      EXPECT_EQ(asked->QueryInterface(IFirst::iid, nullptr), static_cast<result_t>(0x80000046)) << row.name;
    }
    // Creation gave one reference and the ISecond query another, while the one for id 0 is already
    // released, so the count goes 2, 1, 0.
    EXPECT_EQ(second->Release(), 1u) << row.name << ": a miss adds no reference";
    EXPECT_EQ(object->Release(), 0u) << row.name;
    EXPECT_EQ(GetModuleObjectCount(), before) << row.name;
  }
}

}  // namespace
}  // namespace oru
