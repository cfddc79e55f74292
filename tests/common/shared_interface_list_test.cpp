#include "common/shared_interface_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/counting_allocator.h"
#include "runtime/object_impl.h"
#include "win32/processes/heap.h"

namespace {

struct IProbe : oru::IObject {
  static constexpr oru::iid_t iid = 0x7E57A002;
  virtual oru::result_t Ping() = 0;  // slot 3

 protected:
  ~IProbe() = default;
};

// Records its last Release in a shared log.
class Probe final : public oru::UncountedObjectImpl<IProbe> {
 public:
  Probe(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
  oru::result_t Ping() override { return 0; }
  using oru::UncountedObjectImpl<IProbe>::RefCount;

 protected:
  void DeleteThis() override { m_log.push_back(m_name); }

 private:
  std::vector<std::string>& m_log;
  std::string m_name;
};

// A list as its creator makes it: `objects` with a reference each, in
// storage from `allocator` (the process heap when null).
SharedInterfaceList* MakeList(const std::vector<oru::IObject*>& objects, oru::IAllocator* allocator) {
  const size_t bytes = objects.size() * sizeof(oru::IObject*);
  void* storage = allocator != nullptr ? allocator->Alloc(bytes)
                                       : win32::HeapAlloc(win32::GetProcessHeap(), 0, bytes);
  auto* list = new SharedInterfaceList;
  list->begin = static_cast<oru::IObject**>(storage);
  list->end = list->begin;
  for (oru::IObject* object : objects) {
    if (object != nullptr) object->AddRef();
    *list->end++ = object;
  }
  list->capacity = list->end;
  list->allocator = allocator;
  if (allocator != nullptr) allocator->AddRef();
  return list;
}

TEST(SharedInterfaceListTest, TheSecondReleaseReleasesInOrderAndFreesTheStorage) {
  std::vector<std::string> log;
  Probe a(log, "a");
  Probe b(log, "b");
  oru::test::CountingAllocator allocator;
  SharedInterfaceList* list = MakeList({&a, nullptr, &b}, &allocator);
  a.Release();  // the list's references are the last ones
  b.Release();
  list->refs.fetch_add(1);  // a second holder
  SharedInterfaceList* first = list;
  SharedInterfaceList* second = list;

  SharedInterfaceList::Release(&first);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(allocator.LiveBlocks(), 1u);
  EXPECT_EQ(allocator.RefCount(), 2u);

  SharedInterfaceList::Release(&second);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(allocator.FreeCount(), 1u);
  EXPECT_EQ(allocator.RefCount(), 1u);  // the list's reference went back
}

TEST(SharedInterfaceListTest, WithoutAllocatorTheProcessHeapServes) {
  std::vector<std::string> log;
  Probe a(log, "a");
  SharedInterfaceList* list = MakeList({&a}, nullptr);
  a.Release();
  SharedInterfaceList::Release(&list);
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}

TEST(SharedInterfaceListTest, NullHoldersAndListsAreNothing) {
  SharedInterfaceList::Release(nullptr);
  SharedInterfaceList* none = nullptr;
  SharedInterfaceList::Release(&none);
  auto* empty = new SharedInterfaceList;  // no storage, no allocator
  SharedInterfaceList::Release(&empty);
  EXPECT_EQ(empty, nullptr);
}

}  // namespace
