/*
 * Checks the two registries a minimal locator offers under different ids, and the order in which a
 * registry keeps its objects. Ownership is followed through the reference counts of stack objects:
 * registering raises a count and the end of the registry brings it back to 1.
 */
#include "oru_host/framework/global_registries.h"

#include <gtest/gtest.h>

#include "oru_host/framework/service_locator.h"
#include "platform_utils/public/remote_interfaces.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

// An object the test owns: Release never deletes, so RefCount shows what
// the registry holds.
class Described final : public oru::UncountedObjectImpl<oru::IAllocator> {
 public:
  void* Alloc(size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void Free(void*) override {}
  using oru::UncountedObjectImpl<oru::IAllocator>::RefCount;

 private:
  void DeleteThis() override {}
};

TEST(GlobalRegistriesTest, TheLocatorAnswersEachRegistryByItsIdAndEachKeepsWhatItIsGiven) {
  auto locator = CreateMinimalLocator(0, [](uint32_t, std::string_view) {});
  struct Case {
    oru::iid_t iid;
    oru::iid_t other;
  };
  // Holds the registry seen on the previous pass. It is null on the first one, so the comparison
  // starts to matter on the second.
  void* first = nullptr;
  for (const Case& c : {Case{0x3E301F74, 0x9F0EFFD8}, Case{0x9F0EFFD8, 0x3E301F74}}) {
    SCOPED_TRACE(c.iid);
    void* out = nullptr;
    ASSERT_EQ(locator->GetInterface(c.iid, 0, &out), oru::sOk);
    oru::objptr_t<platform_utils::IGlobalRegistry> registry(static_cast<platform_utils::IGlobalRegistry*>(out));
    EXPECT_NE(out, first) << "two registries";
    first = out;

    Described a, b;
    ASSERT_EQ(registry->Register(&a), oru::sOk);  // slot 3
    ASSERT_EQ(registry->Register(&b), oru::sOk);
    ASSERT_EQ(registry->Register(&a), oru::sOk);
    // A count starts at 1. `a` was registered twice and stands at 3, `b` once and stands at 2, so
    // duplicates are kept as separate entries.
    EXPECT_EQ(a.RefCount(), 3u);
    EXPECT_EQ(b.RefCount(), 2u);
    EXPECT_EQ(registry->Register(nullptr), oru::eInvalidArgument);

    void* miss = reinterpret_cast<void*>(0x1);
    // A registry does not answer to the other one's id, and it resets the out, which starts
    // non-null.
    EXPECT_EQ(registry->QueryInterface(c.other, &miss), static_cast<oru::result_t>(0x80000001));
    EXPECT_EQ(miss, nullptr);
    // The test's own reference must go first; otherwise the registry would outlive Unregister and
    // the counts would stay at 3 and 2.
    registry = nullptr;
    locator->Unregister(c.iid);
    EXPECT_EQ(a.RefCount(), 1u) << "released with the registry";
    EXPECT_EQ(b.RefCount(), 1u);
  }
}

TEST(GlobalRegistriesTest, RegisteredObjectsAreKeptInOrder) {
  Described a, b;  // outlive the registry, which releases them
  const auto registry = ClassGlobalRegistry::Create();
  // Registered against the order of declaration, so the result shows the order of the calls.
  registry->Register(&b);
  registry->Register(&a);
  const auto kept = registry->Registered();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].get(), static_cast<oru::IObject*>(&b));
  EXPECT_EQ(kept[1].get(), static_cast<oru::IObject*>(&a));
}

}  // namespace
}  // namespace oru_host
