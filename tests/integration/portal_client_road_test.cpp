// The portal client end to end in this process, through both hosts with the
// host's portal agent simulation: the production tables validate, the
// delayed start persists the portal status, an owner id from the agent
// reaches the account login, and the edition's credential services reach
// the portal client.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle/bl_core.h"
#include "core/logics/integration_policy.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/core_hosts.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/simulations/portal_agent.h"
#include "portal/public/portal_client.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace {

// Runs both hosts on a manual clock, with the portal agent already given an owner and status 4
// before the core exists. The test then drives the start itself, and reads results from the hosts'
// trace lines, the storage and the logics' interfaces.
class PortalClientRoadTest : public ::testing::Test {
 protected:
  PortalClientRoadTest() {
    oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components);
    agent->SetOwnerId(u"u@x");
    agent->SetStatus(4);
    // Drains the agent's events for the two settings above, so that none is still pending when the
    // test starts the core.
    agent->WaitEventsDelivered();
  }
  ~PortalClientRoadTest() override {
    // The product stops first, while the agent and the locator's kept objects still exist; the
    // members themselves go only after this body.
    hosts.StopAsTheService(&components);
    agent.reset();
    hosts.locator->ReleaseKeptObjects();
  }

  bl_lib::BlCore& Core() { return *bl_lib::BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core)); }
  template <class I>
  oru::objptr_t<I> Logic() {
    // Starts null, so a call that leaves it untouched gives an empty pointer for the caller to
    // test.
    void* raw = nullptr;
    Core().GetLogicInterface(I::iid, &raw);
    return oru::objptr_t<I>(static_cast<I*>(raw));
  }
  // Matches part of a line and counts lines already traced, so it returns at once if the event
  // came earlier.
  void WaitFor(const std::string& part) {
    while (hosts.CountContaining(part) == 0) std::this_thread::yield();
  }

  win32::ManualClock clock;
  // Declared before the hosts, so the override is in place while they are built and outlives them
  // on destruction.
  win32::ScopedClockOverride installed{clock};
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  // Initialised from `hosts`, so it must stay declared after it.
  oru::objptr_t<oru_host::PortalAgent> agent = hosts.portal_agent;
};

TEST_F(PortalClientRoadTest, TheStatusTheLoginAndTheCredentialServices) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  const oru::result_t started = hosts.Start();
  // Printed before the assertion, which leaves the test on failure.
  if (started != 0) {
    for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
  }
  ASSERT_EQ(started, 0);
  EXPECT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
  EXPECT_EQ(hosts.SendToConfiguration(0x75A544A4), 0);
  {
    void* raw = nullptr;
    ASSERT_EQ(hosts.locator->GetInterface(bl_lib::IDelayedTasksStart::iid, 0, &raw), 0);
    const oru::objptr_t<bl_lib::IDelayedTasksStart> delayed(static_cast<bl_lib::IDelayedTasksStart*>(raw));
    EXPECT_EQ(delayed->OnStartDelayedTasks(), 0);
  }
  // The status is worked out asynchronously; reading the storage before this line appears could
  // still find the old value.
  WaitFor("bl\t[HbxStatus]\tStatus changed from 0 to 2 (HBX client connection status=4; HBX is disabled by IPM)");
  {
    oru::objptr_t<bl::IPersistentStorage> storage;
    ASSERT_EQ(bl::OpenPersistentStorage(hosts.locator.get(), storage.put()), 0);
    // The value passed in is 0, so the 2 expected below can only come from a stored status.
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("", "HbxStatus", oru::variant_t(uint32_t{0})));
    EXPECT_EQ(stored->Get().get<uint32_t>(), 2u);
  }

  // The base-product controller initialises the integration once the product has started; the portal
  // client appends each source it is offered.
  WaitFor("bl\t[VantIntegrationPolicy]\tAdd product with supported credentials, service = 29");
  const auto control = Logic<IVantIntegrationControl>();
  ASSERT_TRUE(control);
  ASSERT_EQ(control->InitializeIntegration(oru::string8_t("en-US"), oru::string8_t("en-US"), oru::string8_t(""),
                                           oru::string8_t("")),
            0);
  const auto portal = Logic<IHbxInterproductSettings>();
  ASSERT_TRUE(portal);
  bl_lib::IdList sources;
  EXPECT_EQ(portal->GetCredentialsSources(sources), 0);
  // The controller's own initialisation offers 2, 1, 17, 27, 29 and the explicit call offers them
  // again, hence ten entries. Waiting for 29, the last of the first round, keeps the rounds from
  // mixing.
  EXPECT_EQ(std::vector<uint32_t>(sources.begin(), sources.end()),
            (std::vector<uint32_t>{2, 1, 17, 27, 29, 2, 1, 17, 27, 29}));

  agent->SetOwnerId(u"v@x");
  agent->WaitEventsDelivered();
  // One line only: the change from u@x to v@x is traced, while the owner set before the start is
  // not.
  EXPECT_EQ(hosts.Count("bl\t[HbxLogic]\tHbx owner id changed"), 1u);
  const auto account = Logic<hbx::IMyAccountInfoProvider>();
  oru::string16_t login;
  EXPECT_EQ(account->GetMyAccountLogin(&login), 0);
  EXPECT_EQ(std::u16string(login.c_str()), u"v@x");
}

}  // namespace
