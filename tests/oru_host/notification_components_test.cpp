#include "oru_host/ui_transport/notification_components.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "ui_bridge/public/notification_records.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

constexpr uint64_t k100nsPerMs = 10000;

class PowerSaveSink final : public oru::UncountedObjectImpl<bl_lib::IPowerSaveModeEvents, ITraceChannelEvents> {
 public:
  oru::result_t OnPowerSaveModeChanged(int32_t state) override {
    heard.push_back(state);
    return oru::sOk;
  }
  oru::result_t OnChannelEnabled(uint32_t channel) override {
    heard.push_back(static_cast<int32_t>(100 + channel));
    return oru::sOk;
  }
  oru::result_t OnChannelDisabled(uint32_t channel) override {
    heard.push_back(-static_cast<int32_t>(100 + channel));
    return oru::sOk;
  }
  std::vector<int32_t> heard;

 protected:
  void DeleteThis() override {}
};

TEST(NotificationComponentsTest, UptimesComeFromTheClockAndWakeUpEqualsBootUntilAResume) {
  win32::ManualClock clock(132'539'328'000'000'000ull, 30000);
  win32::ScopedClockOverride installed(clock);
  const auto uptime = SystemUptimeHost::Create();
  uint64_t boot = 0;
  uint64_t wakeup = 0;
  EXPECT_EQ(uptime->GetUptimeFromFullBoot(&boot), 0);
  EXPECT_EQ(uptime->GetUptimeFromWakeup(&wakeup), 0);
  EXPECT_EQ(boot, 30000 * k100nsPerMs);
  EXPECT_EQ(wakeup, boot);
  clock.Advance(5000);
  uptime->Resume();
  clock.Advance(10000);
  EXPECT_EQ(uptime->GetUptimeFromFullBoot(&boot), 0);
  EXPECT_EQ(uptime->GetUptimeFromWakeup(&wakeup), 0);
  EXPECT_EQ(boot, 45000 * k100nsPerMs);
  EXPECT_EQ(wakeup, 10000 * k100nsPerMs);
  uptime->SetUptimes(7, 8);
  EXPECT_EQ(uptime->GetUptimeFromFullBoot(&boot), 0);
  EXPECT_EQ(uptime->GetUptimeFromWakeup(&wakeup), 0);
  EXPECT_EQ(boot, 7u);
  EXPECT_EQ(wakeup, 8u);
  uptime->Fail(oru::eUnexpected);
  EXPECT_EQ(uptime->GetUptimeFromFullBoot(&boot), oru::eUnexpected);
  EXPECT_EQ(uptime->GetUptimeFromWakeup(&wakeup), oru::eUnexpected);
  EXPECT_EQ(uptime->GetUptimeFromFullBoot(nullptr), oru::eInvalidArgument);
}

TEST(NotificationComponentsTest, TheLifeCycleComponentsOfferTheSourcesAndTheUptimes) {
  const auto locator = ServiceLocator::Create();
  LifeCycleComponents components;
  ASSERT_EQ(RegisterLifeCycleComponents(*locator, {}, &components), 0);
  PowerSaveSink sink;
  oru::objptr_t<bl_lib::IPowerSaveModeSubscription> power_save;
  ASSERT_EQ(locator->GetInterface(bl_lib::IPowerSaveModeSubscription::iid, 0, power_save.put_void()), 0);
  EXPECT_EQ(power_save->Subscribe(static_cast<bl_lib::IPowerSaveModeEvents*>(&sink)), 0);
  oru::objptr_t<ITraceChannelSource> channels;
  ASSERT_EQ(locator->GetInterface(ITraceChannelSource::iid, 0, channels.put_void()), 0);
  EXPECT_EQ(channels->Subscribe(static_cast<ITraceChannelEvents*>(&sink)), 0);
  oru::objptr_t<system_services::ISystemUptime> uptime;
  EXPECT_EQ(locator->GetInterface(system_services::ISystemUptime::iid, 0, uptime.put_void()), 0);
  EXPECT_EQ(uptime.get(), static_cast<system_services::ISystemUptime*>(components.uptime.get()));
  EXPECT_EQ(components.power_save->Signal(&bl_lib::IPowerSaveModeEvents::OnPowerSaveModeChanged, 1), 1u);
  EXPECT_EQ(components.trace_channels->Signal(&ITraceChannelEvents::OnChannelEnabled, 4u), 1u);
  EXPECT_EQ(components.trace_channels->Signal(&ITraceChannelEvents::OnChannelDisabled, 4u), 1u);
  EXPECT_EQ(sink.heard, (std::vector<int32_t>{1, 104, -104}));
  power_save->Unsubscribe(static_cast<bl_lib::IPowerSaveModeEvents*>(&sink));
  channels->Unsubscribe(static_cast<ITraceChannelEvents*>(&sink));
  locator->Clear();
}

TEST(NotificationComponentsTest, TheRecordsDescriptorsArePublished) {
  const auto provider = MetaInfoProvider::Create();
  for (const oru::types::serid_t serid : {0xD906C453u, 0x6B5E2A56u, 0x195364C6u, 0x446C8F9Du, 0x84038CC5u}) {
    const oru::SerObjDescriptor* descriptor = nullptr;
    EXPECT_EQ(provider->GetMetaInfo(serid, &descriptor), 0) << std::hex << serid;
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->serid, serid);
  }
}

}  // namespace
}  // namespace oru_host
