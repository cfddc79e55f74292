#include "security/system_store_traits_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/class_dispatch.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "win32/security/certificates.h"
#include "win32/system/call_faults.h"

namespace product::certificates {
namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

Pairs Std(const SystemStoreTraits& traits) {
  Pairs pairs;
  for (const auto& [name, localized] : traits) {
    pairs.emplace_back(std::u16string(name.data(), name.size()), std::u16string(localized.data(), localized.size()));
  }
  return pairs;
}

class SystemStoreTraitsProviderTest : public ::testing::Test {
 protected:
  SystemStoreTraitsProviderTest() : m_objects_before(oru::GetModuleObjectCount()) {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    oru::objptr_t<oru::IObjectFactory> factory;
    EXPECT_EQ(module_entry::GetModuleObjectFactory(&locator, kSystemStoreTraitsProviderClassId, factory.put()), 0);
    EXPECT_EQ(factory->CreateInstance(&locator, ISystemStoreTraitsProvider::iid, provider.put_void()), 0);
  }
  ~SystemStoreTraitsProviderTest() override {
    provider.reset();
    win32::ResetSystemStores();
    win32::ClearCallFailures();
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(oru::GetModuleObjectCount(), m_objects_before);
  }

  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<ISystemStoreTraitsProvider> provider;

 private:
  int32_t m_objects_before;
};

TEST_F(SystemStoreTraitsProviderTest, FirstOccurrenceOfEachNameInLocationOrder) {
  using win32::SystemStoreEntry;
  constexpr win32::DWORD kMachine = win32::CERT_SYSTEM_STORE_LOCAL_MACHINE;
  constexpr win32::DWORD kUserPolicy = win32::CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY;
  constexpr win32::DWORD kEnterprise = win32::CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE;
  win32::SetSystemStores(kMachine, {{u"Root", kMachine, u"Trusted Roots"}, {u"CA", kMachine, u"Intermediates"}});
  win32::SetSystemStores(kUserPolicy, {{u"Moved", kUserPolicy | win32::CERT_SYSTEM_STORE_RELOCATE_FLAG, u"x"},
                                       {u"Never", kUserPolicy, u"not reached"}});
  win32::SetSystemStores(kEnterprise, {{u"Root", kEnterprise, u"Enterprise Roots"}});
  SystemStoreTraits traits;
  traits.emplace_back(oru::string16_t(u"stale"), oru::string16_t(u"entry"));
  ASSERT_EQ(provider->GetSystemStoreTraits(traits), 0);
  const Pairs expected = {{u"Root", u"Trusted Roots"}, {u"CA", u"Intermediates"}};
  EXPECT_EQ(Std(traits), expected);
  ASSERT_EQ(provider->GetSystemStoreTraits(traits), 0);
  EXPECT_EQ(Std(traits), expected) << "a second call gives the same list";
}

TEST_F(SystemStoreTraitsProviderTest, AStoreWithoutItsNameIsListedWithAnEmptyOne) {
  constexpr win32::DWORD kMachine = win32::CERT_SYSTEM_STORE_LOCAL_MACHINE;
  win32::SetSystemStores(kMachine, {{u"My", kMachine, std::nullopt}, {u"Root", kMachine, u"Trusted Roots"}});
  SystemStoreTraits traits;
  {
    win32::ScopedCallFailure refuse("CertOpenStore", 5, 2);
    ASSERT_EQ(provider->GetSystemStoreTraits(traits), 0);
  }
  EXPECT_EQ(Std(traits), (Pairs{{u"My", u""}, {u"Root", u""}})) << "no store opens";
  ASSERT_EQ(provider->GetSystemStoreTraits(traits), 0);
  EXPECT_EQ(Std(traits), (Pairs{{u"My", u""}, {u"Root", u"Trusted Roots"}}));
  win32::ScopedCallFailure refuse("CertEnumSystemStore", 5);
  ASSERT_EQ(provider->GetSystemStoreTraits(traits), 0);
  EXPECT_TRUE(traits.empty()) << "stores that cannot be enumerated are missing";
}

TEST_F(SystemStoreTraitsProviderTest, ProductionStoresAndInterfaces) {
  SystemStoreTraits traits;
  ASSERT_EQ(provider->GetSystemStoreTraits(traits), 0);
  ASSERT_EQ(traits.size(), 2u);
  EXPECT_EQ(Std(traits)[0].first, u"Root");
  EXPECT_EQ(Std(traits)[1].first, u"CA");
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(provider->QueryInterface(0x12345678, &out), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(out, nullptr);
  oru::objptr_t<oru::IObject> root;
  EXPECT_EQ(provider->QueryInterface(0, root.put_void()), 0);
}

}  // namespace
}  // namespace product::certificates
