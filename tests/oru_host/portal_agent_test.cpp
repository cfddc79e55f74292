#include "oru_host/simulations/portal_agent.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

// Records what the agent told, in order.
class AgentSinks final : public oru::UncountedObjectImpl<hbx::IHbxConnectionStatusEvents, hbx::IHbxOwnerIdEvents,
                                                          hbx::IHbxAccountEvents, hbx::IHbxInfrastructureEvents> {
 public:
  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override {
    return Add("status " + std::to_string(status));
  }
  oru::result_t OnOwnerIdChanged(const oru::string16_t& owner) override {
    std::string text;
    for (uint32_t i = 0; i < owner.size(); ++i) text.push_back(static_cast<char>(owner[i]));
    return Add("owner " + text);
  }
  oru::result_t OnAccountNotification3() override { return oru::sOk; }
  oru::result_t OnAccountNotification4() override { return oru::sOk; }
  oru::result_t OnRegistrationFailed(int32_t code) override {
    return Add("failed " + std::to_string(static_cast<uint32_t>(code)));
  }
  oru::result_t OnHbxInfrastructureUnavailable() override { return Add("infrastructure"); }
  std::vector<std::string> Seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t Add(std::string event) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back(std::move(event));
    return oru::sOk;
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
};

class PortalAgentTest : public ::testing::Test {
 protected:
  PortalAgentTest() {
    agent->status_source()->Subscribe(static_cast<hbx::IHbxConnectionStatusEvents*>(&sinks));
    agent->owner_source()->Subscribe(static_cast<hbx::IHbxOwnerIdEvents*>(&sinks));
    agent->account_source()->Subscribe(static_cast<hbx::IHbxAccountEvents*>(&sinks));
    agent->infrastructure_source()->Subscribe(static_cast<hbx::IHbxInfrastructureEvents*>(&sinks));
  }
  ~PortalAgentTest() override {
    agent->status_source()->Unsubscribe(static_cast<hbx::IHbxConnectionStatusEvents*>(&sinks));
    agent->owner_source()->Unsubscribe(static_cast<hbx::IHbxOwnerIdEvents*>(&sinks));
    agent->account_source()->Unsubscribe(static_cast<hbx::IHbxAccountEvents*>(&sinks));
    agent->infrastructure_source()->Unsubscribe(static_cast<hbx::IHbxInfrastructureEvents*>(&sinks));
  }
  uint32_t Status() {
    uint32_t status = 99;
    EXPECT_EQ(agent->GetConnectionStatus(&status), 0);
    return status;
  }

  // The agent goes before the clock.
  win32::ManualClock clock;
  win32::ScopedClockOverride use_clock{clock};
  AgentSinks sinks;
  oru::objptr_t<PortalAgent> agent = PortalAgent::Create();
};

TEST_F(PortalAgentTest, ARegistrationConnectsAfterTheScriptedDelay) {
  EXPECT_EQ(Status(), 0u);
  PortalAgentScript script;
  script.delay_ms = 5000;
  script.owner_id = u"u@x";
  agent->SetScript(script);
  EXPECT_EQ(agent->RegisterByToken(oru::string16_t(u"user"), oru::string8_t("tok")), 0);
  clock.Advance(4999);
  EXPECT_EQ(Status(), 0u);
  clock.Advance(1);
  agent->WaitEventsDelivered();
  EXPECT_EQ(Status(), 4u);
  EXPECT_EQ(sinks.Seen(), (std::vector<std::string>{"owner u@x", "status 4"}));
  oru::string16_t owner;
  EXPECT_EQ(agent->GetHbxOwnerId(&owner), 0);
  EXPECT_EQ(std::u16string(owner.c_str()), u"u@x");
  uint32_t anonymous = 0;
  EXPECT_EQ(agent->GetAnonymousState(&anonymous), 0);
  EXPECT_EQ(anonymous, 1u);

  EXPECT_EQ(agent->Unregister(), 0);
  clock.Advance(5000);
  agent->WaitEventsDelivered();
  EXPECT_EQ(Status(), 0u);
  EXPECT_EQ(sinks.Seen().back(), "status 0");
}

TEST_F(PortalAgentTest, ScriptedFailuresAndSilence) {
  struct Case {
    PortalAgentScript::Outcome outcome;
    std::vector<std::string> seen;
  };
  const Case kCases[] = {
      {PortalAgentScript::Outcome::kFail, {"failed 2731409412"}},
      {PortalAgentScript::Outcome::kNothing, {}},
  };
  for (const Case& c : kCases) {
    oru::objptr_t<PortalAgent> other = PortalAgent::Create();
    AgentSinks seen;
    other->account_source()->Subscribe(static_cast<hbx::IHbxAccountEvents*>(&seen));
    other->status_source()->Subscribe(static_cast<hbx::IHbxConnectionStatusEvents*>(&seen));
    PortalAgentScript script;
    script.outcome = c.outcome;
    script.delay_ms = 10;
    other->SetScript(script);
    EXPECT_EQ(other->RegisterByOneTimePassword(oru::string16_t(u"user"), oru::string8_t("id"), oru::string8_t("otp")), 0);
    clock.Advance(10);
    other->WaitEventsDelivered();
    EXPECT_EQ(seen.Seen(), c.seen);
    uint32_t status = 99;
    other->GetConnectionStatus(&status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(other->Calls().front(), "RegisterByOneTimePassword user id otp");
    other->account_source()->Unsubscribe(static_cast<hbx::IHbxAccountEvents*>(&seen));
    other->status_source()->Unsubscribe(static_cast<hbx::IHbxConnectionStatusEvents*>(&seen));
  }
}

TEST_F(PortalAgentTest, CallsAreRecordedAndFailOnDemand) {
  agent->FailCall("Initialize", oru::eUnspecified);
  EXPECT_EQ(agent->Initialize(), oru::eUnspecified);
  agent->FailCall("Initialize", oru::sOk);
  EXPECT_EQ(agent->Initialize(), 0);
  EXPECT_EQ(agent->Pause(), 0);
  EXPECT_EQ(agent->Resume(), 0);
  EXPECT_EQ(agent->CancelConnection(), 0);
  EXPECT_EQ(agent->Reserved8(), oru::eNotImplemented);
  EXPECT_EQ(agent->Reserved26(), oru::eNotImplemented);
  EXPECT_EQ(agent->Calls(),
            (std::vector<std::string>{"Initialize", "Initialize", "Pause", "Resume", "CancelConnection"}));
}

TEST_F(PortalAgentTest, EventsGoOutInOrder) {
  agent->SetStatus(3);
  agent->ReportInfrastructureUnavailable();
  agent->SetOwnerId(u"o@x");
  agent->SetOwnerId(u"o@x");  // unchanged: no event
  agent->SetStatus(4);
  agent->WaitEventsDelivered();
  EXPECT_EQ(sinks.Seen(), (std::vector<std::string>{"status 3", "infrastructure", "owner o@x", "status 4"}));
}

TEST(RegisterPortalAgentTest, TheAgentAnswersItsIdsAndSubscriptions) {
  oru::objptr_t<ServiceLocator> locator = CreateMinimalLocator();
  oru::objptr_t<PortalAgent> agent;
  ASSERT_EQ(RegisterPortalAgent(*locator, &agent), 0);
  for (const oru::iid_t iid : {0x6A96C307u, 0x6813CE54u, 0xCC2552BBu, 0x97C5A15Bu, 0xBAA127B0u, 0xB850C723u,
                               0x6638AF12u, 0x90AACBBEu}) {
    oru::IObject* found = nullptr;
    EXPECT_EQ(locator->GetInterface(iid, 0, reinterpret_cast<void**>(&found)), 0) << std::hex << iid;
    ASSERT_NE(found, nullptr);
    found->Release();
  }
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
