#include "runtime/weak_object_impl.h"

#include <gtest/gtest.h>

#include "runtime/module_object_count.h"
#include "runtime/objptr.h"

namespace oru {
namespace {

struct ITestMain : IObject {
  static constexpr iid_t iid = 0x7E570101;
  virtual int Value() = 0;

 protected:
  ~ITestMain() = default;
};

class Counted final : public WeakReferenceableImpl<Counted, ITestMain> {
 public:
  explicit Counted(int* ends, bool* deleted) : m_ends(ends), m_deleted(deleted) {}
  int Value() override { return 7; }

 private:
  ~Counted() override { *m_deleted = true; }
  void OnLastStrongRelease() override { ++*m_ends; }
  int* m_ends;
  bool* m_deleted;
};

TEST(WeakReferenceableImplTest, TheWeakSideLocksOnlyWhileAStrongReferenceLives) {
  int ends = 0;
  bool deleted = false;
  const int32_t objects = GetModuleObjectCount();
  auto* object = new Counted(&ends, &deleted);
  EXPECT_EQ(GetModuleObjectCount(), objects + 1);
  objptr_t<IWeakReference> weak;
  ASSERT_EQ(object->QueryInterface(IWeakReference::iid, weak.put_void()), 0);
  objptr_t<ITestMain> locked;
  ASSERT_EQ(weak->QueryInterface(ITestMain::iid, locked.put_void()), 0);
  EXPECT_EQ(locked->Value(), 7);
  void* out = &out;
  EXPECT_EQ(weak->QueryInterface(0x12345678, &out), static_cast<result_t>(0x80000001));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(weak->AddRef(), 3u) << "the object's own, the holder's and this one";
  weak->Release();

  object->Release();
  EXPECT_EQ(ends, 0) << "the locked reference still lives";
  locked.reset();
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(deleted) << "the weak side keeps the memory";
  out = &out;
  EXPECT_EQ(weak->QueryInterface(ITestMain::iid, &out), kInvalidState);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(weak->QueryInterface(0, &out), kInvalidState);
  weak.reset();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(GetModuleObjectCount(), objects);
}

}  // namespace
}  // namespace oru
