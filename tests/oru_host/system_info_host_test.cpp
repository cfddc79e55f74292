#include "oru_host/system_info_host.h"

#include <gtest/gtest.h>

#include "runtime/result.h"
#include "win32/power.h"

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

TEST(SystemInfoHostTest, OnBatteryWhenTheMainsAreOffline) {
  const auto provider = SystemInfoHost::Create();
  struct Case {
    win32::BYTE line;
    bool on_battery;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{255, false}}) {
    win32::SetACLineStatus(c.line);
    bool on_battery = !c.on_battery;
    EXPECT_EQ(provider->IsOnBattery(&on_battery), 0);
    EXPECT_EQ(on_battery, c.on_battery);
  }
  win32::SetACLineStatus(std::nullopt);
  EXPECT_EQ(provider->IsOnBattery(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(provider->Reserved12(), oru::eNotImplemented);
}

}  // namespace
}  // namespace oru_host
