#include "oru_host/system_info_host.h"

#include <gtest/gtest.h>

#include "runtime/result.h"

namespace oru_host {
namespace {

TEST(SystemInfoHostTest, RegisteredProviderNeverReportsAChangedSystem) {
  auto locator = ServiceLocator::Create();
  ASSERT_EQ(RegisterSystemInfoHost(*locator), 0);
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(ISystemInfoProvider::iid, 0, &raw), 0);
  const oru::objptr_t<ISystemInfoProvider> provider(static_cast<ISystemInfoProvider*>(raw));
  bool changed = true;
  EXPECT_EQ(provider->IsOsChanged(&changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(provider->IsOsChanged(nullptr), oru::eInvalidArgument);
  uint32_t info = 0;
  bool is_64bit = false;
  EXPECT_EQ(provider->IsOs64Bit(&info, &is_64bit), oru::eNotImplemented);
  EXPECT_EQ(provider->Reserved3(), oru::eNotImplemented);
}

}  // namespace
}  // namespace oru_host
