/*
 * Checks the facade that CreateVantFacade makes against a fake locator whose services are doubles
 * that count or record what reaches them. A test sends an event, a disconnect or a getter call to
 * the facade, then reads the doubles, the traced lines and the allocator's live blocks. The
 * fixture holds the doubles by value and registers them before the facade is made. The facade is
 * reference counted instead: the fixture's destructor releases it unless a test has done so and
 * nulled the pointer.
 */
#include "vpn/vant_facade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logics/integration_policy.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/user_activities_double.h"
#include "ipm/public/filtering_params.h"
#include "runtime/object_impl.h"
#include "vpn/public/vpn_action_deciders.h"
#include "vpn/public/vpn_regions.h"

namespace vpn {
namespace {

using Activity = oru::test::UserActivitiesDouble::Activity;

// Given straight to CreateVantFacade rather than through the locator. A disconnect of the facade
// shows here as one more reset.
class OwnerDouble final : public oru::UncountedObjectImpl<IDruConnectionReset> {
 public:
  oru::result_t ResetDruConnection() override {
    ++resets;
    return oru::sOk;
  }
  int resets = 0;

 protected:
  // The fixture holds this double by value, so a last release must not free it. The other doubles
  // here leave the body empty for the same reason.
  void DeleteThis() override {}
};

class IntegrationDouble final : public oru::UncountedObjectImpl<IVantIntegrationControl> {
 public:
  oru::result_t InitializeIntegration(const oru::string8_t&, const oru::string8_t&, const oru::string8_t&,
                                      const oru::string8_t&) override {
    // The tests drive no initialization, so it answers an error; OnHbxConnected is the call they
    // count.
    return oru::eNotImplemented;
  }
  oru::result_t OnHbxConnected() override {
    ++decided;
    return oru::sOk;
  }
  int decided = 0;

 protected:
  void DeleteThis() override {}
};

class RefreshDouble final : public oru::UncountedObjectImpl<ipm::IFilteringParamsRefresh> {
 public:
  void InvalidateAll() override { ++invalidated; }
  int invalidated = 0;

 protected:
  void DeleteThis() override {}
};

class VantFacadeTest : public ::testing::Test {
 protected:
  VantFacadeTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IUserActivities::iid, &activities);
    locator.Provide(IVantIntegrationControl::iid, &integration);
    locator.Provide(ipm::IFilteringParamsRefresh::iid, &refresh);
    // EXPECT is used because a fatal assertion cannot return out of a constructor. That is why the
    // destructor tests the pointer for null.
    EXPECT_EQ(CreateVantFacade(&locator, &owner, &facade), 0);
  }
  ~VantFacadeTest() override {
    // Runs in the destructor's body, before any member is destroyed, so the allocator and the
    // tracer still exist while the facade goes away.
    if (facade != nullptr) facade->Release();
  }
  // Looks for a part of one line at exactly this level; a line with the same text at another level
  // does not count.
  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  oru::test::UserActivitiesDouble activities;
  IntegrationDouble integration;
  RefreshDouble refresh;
  OwnerDouble owner;
  IVantFacade* facade = nullptr;
};

TEST_F(VantFacadeTest, AnImportantActivityReachesTheUserActivitiesForItsSession) {
  struct Case {
    uint64_t session;
    bool active;
    const char* text;
  };
  std::vector<Activity> expected;
  // Two named session values and one plain number. The number needs more than 32 bits, so a
  // session cut to its lower half would show.
  for (const Case& c : {Case{kAnyUiSession, true, "uiSession = any, hasActivity = true"},
                        Case{kInvalidUiSession, false, "uiSession = invalid, hasActivity = false"},
                        Case{0x100000002ull, true, "uiSession = 4294967298, hasActivity = true"}}) {
    ImportantActivityPayload payload{c.session, c.active};
    const oru::anydescrptr_holder_t<> holder(&payload, &kImportantActivityPayloadDescriptor, nullptr);
    EXPECT_EQ(facade->OnCompoundEvent(3, &holder), 0);
    EXPECT_TRUE(Traced(700, "OnCompoundEvent: eventId = 3, payload serId = 1075200430")) << c.text;
    // The text differs in each case, so a line left by an earlier turn of the loop cannot satisfy
    // this check.
    EXPECT_TRUE(Traced(700, std::string("UpdateImportantActivity, ") + c.text));
    // The 64-bit session is recorded as two 32-bit halves, the low one first: 0x100000002 becomes
    // 2 and 1.
    expected.push_back(Activity{static_cast<uint32_t>(c.session), static_cast<uint32_t>(c.session >> 32), 0, c.active});
  }
  EXPECT_EQ(activities.Activities(), expected);
}

TEST_F(VantFacadeTest, OtherPayloadsAndEventsUpdateNoActivity) {
  VpnClientSettings other;
  // Event 3 again, but with a payload of another type. The descriptor decides whether an activity
  // is read from it, so the call answers 0 and changes nothing.
  const oru::anydescrptr_holder_t<> holder(&other, &kVpnClientSettingsDescriptor, nullptr);
  EXPECT_EQ(facade->OnCompoundEvent(3, &holder), 0);
  EXPECT_EQ(facade->OnCompoundEvent(3, nullptr), 0);
  // A null holder is traced as serialization id 0, so event 3 must not read through the holder
  // before checking it.
  EXPECT_TRUE(Traced(700, "OnCompoundEvent: eventId = 3, payload serId = 0"));
  // Another compound event is a plain event.
  EXPECT_EQ(facade->OnCompoundEvent(5, nullptr), 0);
  EXPECT_TRUE(Traced(700, "OnEvent: eventId = 5"));
  EXPECT_TRUE(activities.Activities().empty());
  EXPECT_EQ(integration.decided, 0);
  EXPECT_EQ(refresh.invalidated, 0);
}

TEST_F(VantFacadeTest, EventsZeroAndTwoReachTheIntegrationAndTheFilteringParameters) {
  EXPECT_EQ(facade->OnEvent(0), 0);
  EXPECT_EQ(integration.decided, 1);
  EXPECT_EQ(refresh.invalidated, 0);
  // Event 2 has its effect through the compound entry too, without a payload.
  EXPECT_EQ(facade->OnCompoundEvent(2, nullptr), 0);
  EXPECT_EQ(refresh.invalidated, 1);
  // Without the interfaces nothing happens, and the answer stays 0.
  locator.Provide(IVantIntegrationControl::iid, nullptr);
  // The interfaces are withdrawn after the facade was made. The counts then stay at 1, which holds
  // only if the facade asks the locator when the event comes and keeps no pointer from its
  // creation.
  locator.Provide(ipm::IFilteringParamsRefresh::iid, nullptr);
  EXPECT_EQ(facade->OnEvent(0), 0);
  EXPECT_EQ(facade->OnEvent(2), 0);
  EXPECT_EQ(integration.decided, 1);
  EXPECT_EQ(refresh.invalidated, 1);
}

TEST_F(VantFacadeTest, ADisconnectResetsTheOwnersConnectionAndEndsEveryActivity) {
  EXPECT_EQ(facade->OnDisconnect(), 0);
  EXPECT_EQ(owner.resets, 1);
  // These are the low and high halves of 0xFFFFFFFFFFFFFFFE, the session traced as "any", so one
  // record covers the sessions together.
  EXPECT_EQ(activities.Activities(), (std::vector<Activity>{{0xFFFFFFFE, 0xFFFFFFFF, 0, false}}));
  EXPECT_TRUE(Traced(700, "UpdateImportantActivity, uiSession = any, hasActivity = false"));
}

TEST_F(VantFacadeTest, ANullOutPointerIsRefusedAndMakesNothing) {
  struct Case {
    // The three getters share one signature, so a member pointer lets a single loop try them all.
    oru::result_t (IVantFacade::*get)(oru::IObject**);
    const char* check;
  };
  const size_t before = allocator.LiveBlocks();
  for (const Case& c : {Case{&IVantFacade::GetController, "!!controller"},
                        Case{&IVantFacade::GetCapabilityInfo, "!!capabilityInfo"},
                        Case{&IVantFacade::GetUiControlFacade, "!!uiControlFacade"}}) {
    EXPECT_EQ((facade->*c.get)(nullptr), static_cast<oru::result_t>(0x80000046)) << c.check;
    EXPECT_TRUE(Traced(300, c.check));
  }
  // The count is compared with the one taken before the calls: a getter that made its object first
  // and then refused the null pointer would leave a block behind.
  EXPECT_EQ(allocator.LiveBlocks(), before);
}

TEST_F(VantFacadeTest, TheCapabilityAndTheUiControlAreNewObjectsOfTheirOwn) {
  oru::IObject* capability = nullptr;
  ASSERT_EQ(facade->GetCapabilityInfo(&capability), 0);
  void* raw = nullptr;
  EXPECT_EQ(capability->QueryInterface(IVpnClientCapability::iid, &raw), 0);
  // A successful QueryInterface adds a reference, which is given back at once. The first
  // reference, in capability, is still held.
  static_cast<oru::IObject*>(raw)->Release();
  oru::IObject* control = nullptr;
  ASSERT_EQ(facade->GetUiControlFacade(&control), 0);
  EXPECT_EQ(control->QueryInterface(vant::IVantUiControl::iid, &raw), 0);
  static_cast<oru::IObject*>(raw)->Release();
  // They outlive the facade.
  facade->Release();
  // The test has just released the facade, so the pointer is cleared to keep the destructor from
  // releasing it a second time.
  facade = nullptr;
  capability->Release();
  control->Release();
  // No block may be left once the two objects go, the facade's own included.
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(VantFacadeTest, TheFacadeAnswersItsTwoIdsAndClearsTheOutPointerForOthers) {
  // Id 0 is answered as well, beside the two ids of the facade.
  for (const oru::iid_t iid : {0x416FA00Fu, 0x8A2BCC3Cu, 0u}) {
    void* raw = nullptr;
    EXPECT_EQ(facade->QueryInterface(iid, &raw), 0) << std::hex << iid;
    ASSERT_NE(raw, nullptr);
    static_cast<oru::IObject*>(raw)->Release();
  }
  // Starts as a non-null value, so the null found after the refusal must have been written by
  // QueryInterface.
  void* raw = &raw;
  EXPECT_EQ(facade->QueryInterface(0x12345678, &raw), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
}  // namespace vpn
