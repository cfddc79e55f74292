#include "runtime/descriptor_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "runtime/exception.h"

namespace oru {
namespace {

using test::FakeMetaInfoFallback;
using test::FakeMetaInfoProvider;
using test::FakeServiceLocator;
using Request = FakeServiceLocator::Request;

constexpr types::serid_t kSerid = 0x7E570401;
const SerObjDescriptor kDescriptor{kSerid, "Looked", 4, nullptr, nullptr};
const SerObjDescriptor kOtherDescriptor{kSerid, "Fallback", 4, nullptr, nullptr};

TEST(FindDescriptorBySerIdTest, ProviderHit) {
  FakeServiceLocator locator;
  FakeMetaInfoProvider provider{&kDescriptor};
  FakeMetaInfoFallback fallback{&kOtherDescriptor};
  locator.Provide(IMetaInfoProvider::iid, &provider);
  locator.Provide(IMetaInfoFallback::iid, &fallback);

  const SerObjDescriptor* found = nullptr;
  FindDescriptorBySerId(&locator, kSerid, &found);
  EXPECT_EQ(found, &kDescriptor);
  EXPECT_EQ(locator.Requests(), (std::vector<Request>{{0xFE7DA4E6, 0}}));
  EXPECT_EQ(provider.Requests(), std::vector<types::serid_t>{kSerid});
  EXPECT_EQ(provider.RefCount(), 1u);
}

TEST(FindDescriptorBySerIdTest, ProviderMissThenFallbackHit) {
  FakeServiceLocator locator;
  FakeMetaInfoProvider provider{};
  provider.Remove(kSerid);
  FakeMetaInfoFallback fallback{&kOtherDescriptor};
  locator.Provide(IMetaInfoProvider::iid, &provider);
  locator.Provide(IMetaInfoFallback::iid, &fallback);

  const SerObjDescriptor* found = nullptr;
  FindDescriptorBySerId(&locator, kSerid, &found);
  EXPECT_EQ(found, &kOtherDescriptor);
  EXPECT_EQ(locator.Requests(), (std::vector<Request>{{0xFE7DA4E6, 0}, {0xA53230CB, 0}}));
  EXPECT_EQ(fallback.Requests(), std::vector<types::serid_t>{kSerid});
  EXPECT_EQ(provider.RefCount(), 1u);
  EXPECT_EQ(fallback.RefCount(), 1u);
}

TEST(FindDescriptorBySerIdTest, NoProviderThenFallbackHit) {
  FakeServiceLocator locator;
  FakeMetaInfoFallback fallback{&kOtherDescriptor};
  locator.Provide(IMetaInfoFallback::iid, &fallback);
  const SerObjDescriptor* found = nullptr;
  FindDescriptorBySerId(&locator, kSerid, &found);
  EXPECT_EQ(found, &kOtherDescriptor);
}

struct FailureCase {
  const char* name;
  bool provider;
  bool fallback;
  uint32_t line;
  const char16_t* message;
  result_t result;
};

TEST(FindDescriptorBySerIdTest, Failures) {
  constexpr result_t kLocatorCode = static_cast<result_t>(0x80003001);
  constexpr result_t kFallbackCode = static_cast<result_t>(0x80003002);
  const FailureCase cases[] = {
      {"provider misses, no fallback", true, false, 41, u"No meta info provider", kLocatorCode},
      {"neither interface", false, false, 41, u"No meta info provider", kLocatorCode},
      {"provider and fallback miss", true, true, 43, u"This structure is not registered at meta info provider",
       kFallbackCode},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServiceLocator locator;
    locator.SetMissingResult(kLocatorCode);
    FakeMetaInfoProvider provider{&kOtherDescriptor};
    provider.Remove(kSerid);
    FakeMetaInfoFallback fallback{&kOtherDescriptor};
    fallback.Remove(kSerid);
    fallback.SetMissingResult(kFallbackCode);
    if (c.provider) locator.Provide(IMetaInfoProvider::iid, &provider);
    if (c.fallback) locator.Provide(IMetaInfoFallback::iid, &fallback);

    const SerObjDescriptor* found = nullptr;
    try {
      FindDescriptorBySerId(&locator, kSerid, &found);
      ADD_FAILURE() << "no exception";
    } catch (const InvalidResultException& e) {
      EXPECT_STREQ(e.file(), "_pdk/include/oru/util/rtl_impl/anyptr_helpers");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.result(), c.result);
    }
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(provider.RefCount(), 1u);
    EXPECT_EQ(fallback.RefCount(), 1u);
  }
}

}  // namespace
}  // namespace oru
