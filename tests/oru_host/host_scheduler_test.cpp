/*
 * Tests the scheduler as an on/off switch that counts its calls, then as a component found in a
 * locator. Calls go through the interface, while the state and the counters are read from the
 * concrete object.
 */
#include "oru_host/framework/host_scheduler.h"

#include <gtest/gtest.h>

#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

TEST(HostSchedulerTest, StartAndStopSwitchItAndTheOtherSlotsAreNotOffered) {
  const auto scheduler = HostScheduler::Create();
  bl::IHostScheduler* host = scheduler.get();
  EXPECT_FALSE(scheduler->Running());
  EXPECT_EQ(host->Start(), 0);
  EXPECT_TRUE(scheduler->Running());
  // A second Start while running succeeds and is counted, but starts do not nest: the single Stop
  // below is enough to end it.
  EXPECT_EQ(host->Start(), 0);
  EXPECT_EQ(host->Stop(), 0);
  EXPECT_FALSE(scheduler->Running());
  EXPECT_EQ(scheduler->StartCalls(), 2u);
  EXPECT_EQ(scheduler->StopCalls(), 1u);
  // The reserved slots share one signature, so member pointers let a single loop call them through
  // the interface.
  for (auto slot : {&bl::IHostScheduler::Reserved3, &bl::IHostScheduler::Reserved4, &bl::IHostScheduler::Reserved5,
                    &bl::IHostScheduler::Reserved6, &bl::IHostScheduler::Reserved7, &bl::IHostScheduler::Reserved8,
                    &bl::IHostScheduler::Reserved9, &bl::IHostScheduler::Reserved10}) {
    EXPECT_EQ((host->*slot)(), static_cast<oru::result_t>(0x80000043));
  }
}

TEST(HostSchedulerTest, TheLifeCycleComponentsRegisterItByItsId) {
  const auto locator = CreateMinimalLocator();
  ASSERT_EQ(RegisterLifeCycleComponents(*locator), 0);
  oru::objptr_t<bl::IHostScheduler> host;
  // The literal id pins the number itself; the lookup further down uses the interface's constant.
  ASSERT_EQ(locator->GetInterface(0x1DAA4E9A, 0, host.put_void()), 0);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Start(), 0);
  EXPECT_EQ(host->Stop(), 0);

  const auto own = CreateMinimalLocator();
  oru::objptr_t<HostScheduler> registered;
  ASSERT_EQ(RegisterHostScheduler(*own, &registered), 0);
  oru::objptr_t<bl::IHostScheduler> asked;
  ASSERT_EQ(own->GetInterface(bl::IHostScheduler::iid, 0, asked.put_void()), 0);
  // The locator must answer with the very object that registration returned, not a second
  // scheduler.
  EXPECT_EQ(asked.get(), static_cast<bl::IHostScheduler*>(registered.get()));
  own->Clear();
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
