#include "portal/hbx_facade_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "portal/push_channel_fixture.h"

namespace hbx {
namespace {

using hbx::test::PushChannelFixture;
using oru_host::DeanonymizationAttemptScript;

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

class XmppClientDouble final : public oru::UncountedObjectImpl<xmpp::IXmppClient> {
 public:
  oru::result_t Subscribe(oru::types::serid_t serid, xmpp::IXmppMessageHandler*) override {
    serids.push_back(serid);
    return oru::sOk;
  }
  oru::result_t Unsubscribe(oru::types::serid_t) override { return oru::sOk; }
  std::vector<oru::types::serid_t> serids;

 protected:
  void DeleteThis() override {}
};

class CallbackDouble final : public oru::UncountedObjectImpl<IHbxDeanonymizationCallback, IHbxDeanonymizationByIdCallback> {
 public:
  oru::result_t OnFail(const int32_t& result) override {
    heard.push_back("fail " + std::to_string(result));
    return answer;
  }
  oru::result_t OnSuccess(const oru::string16_t& account) override {
    heard.push_back("success " + std::string(account.c_str(), account.c_str() + account.size()));
    return answer;
  }
  oru::result_t OnSuccess() override {
    heard.push_back("success");
    return answer;
  }
  std::vector<std::string> heard;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class HbxFacadeLogicTest : public PushChannelFixture {
 protected:
  HbxFacadeLogicTest() {
    oru_host::PortalAgentScript script;
    script.outcome = oru_host::PortalAgentScript::Outcome::kNothing;
    // The agent's own answers come only when a test sends them, so the
    // waiting statuses can be seen.
    script.delay_ms = 24u * 60 * 60 * 1000;
    agent->SetScript(script);
    agent->SetUserId("user-1");
    setting.core.Provide(xmpp::IXmppClient::iid, &xmpp_client);
    setting.locator.Provide(facade::IDeanonymizationByTokenFactory::iid,
                            static_cast<facade::IDeanonymizationByTokenFactory*>(push.deanonymization.get()));
    setting.locator.Provide(facade::IDeanonymizationByIdFactory::iid,
                            static_cast<facade::IDeanonymizationByIdFactory*>(push.deanonymization.get()));
    product_platform::ILogic* made = nullptr;
    kHbxFacadeLogicRegistration.creator(&made, setting.context);
    logic.attach(static_cast<HbxFacadeLogic*>(made));
    logic->AcquireDependencies();
  }
  ~HbxFacadeLogicTest() override {
    agent->WaitEventsDelivered();
    pool.DropAll();
    logic.reset();
  }
  void Status(uint32_t status) {
    agent->SetStatus(status);
    agent->WaitEventsDelivered();
  }
  oru::result_t Push(const char* user, const char* otp) {
    xmpp::ConnectToAccountMessage message;
    message.userId = user;
    message.oneTimePassword = otp;
    const oru::anydescrptr_holder_t<> held(
        &message, oru::SerObjDescriptorImpl<xmpp::ConnectToAccountMessage>::GetDescriptor(), nullptr);
    return logic->OnMessage(held, nullptr);
  }
  // Runs the queued tasks on another thread, moving the clock while any of
  // them waits on it.
  void RunTasksAdvancing(uint64_t step_ms) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
      while (pool.KeptCount() > 0) pool.RunAll();
      done = true;
    });
    while (!done) {
      // An attempt's outcome, once queued, is delivered before the clock
      // moves, so only pauses and waits nobody answers run out.
      agent->WaitEventsDelivered();
      if (clock.PendingWaits() > 0) clock.Advance(step_ms);
      std::this_thread::yield();
    }
    runner.join();
  }
  bool Called(const std::string& call) {
    for (const std::string& c : agent->Calls()) {
      if (c == call) return true;
    }
    return false;
  }

  XmppClientDouble xmpp_client;
  oru::objptr_t<HbxFacadeLogic> logic;
  CallbackDouble callback;
};

TEST_F(HbxFacadeLogicTest, AConnectMessageMovesTheProductIntoTheAccount) {
  EXPECT_EQ(xmpp_client.serids, std::vector<oru::types::serid_t>{0xE7151D9F});
  Status(kStatusConnected);
  ASSERT_EQ(Push("u1", "secret-otp"), 0);
  EXPECT_TRUE(Called("Unregister"));
  EXPECT_EQ(logic->FacadeStatusForTest(), 6u);
  EXPECT_TRUE(setting.HasLine(700, "bl\t[HbxFacadeLogic]\tXmppMessageRecieved: userId u1"));
  EXPECT_EQ(setting.CountContaining("secret-otp"), 0u);
  EXPECT_EQ(Push("u2", "p"), kNotReady) << "status 6";

  Status(kStatusNotRegistered);
  EXPECT_TRUE(Called("RegisterByOneTimePassword  u1 secret-otp"));
  EXPECT_EQ(logic->FacadeStatusForTest(), 7u);
  EXPECT_EQ(Push("u2", "p"), kNotReady) << "status 7";

  agent->SetOwnerId(u"acc-9");
  agent->WaitEventsDelivered();
  Status(kStatusConnected);
  RunTasksAdvancing(120000);  // no owner-id event comes: the wait runs out
  const auto added = balloons.Added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].notificationType, 0x40043u);
  EXPECT_EQ(std::string(added[0].toast.tag.c_str()), "FacadeLogic.ConnectByXmpp");
  EXPECT_EQ(added[0].displayType, 0u);
  ASSERT_NE(added[0].payload.get<ConnectedByXmppParams>(), nullptr);
  EXPECT_EQ(std::u16string(added[0].payload.get<ConnectedByXmppParams>()->accountId.c_str()), u"acc-9");
  EXPECT_EQ(balloons.callbacks[0], nullptr);
  EXPECT_EQ(logic->FacadeStatusForTest(), 0u);
}

TEST_F(HbxFacadeLogicTest, MessagesTheFacadeIgnores) {
  agent->SetAnonymousState(kBoundToAccount);
  Status(kStatusConnected);
  EXPECT_EQ(Push("u1", "p"), 0);
  agent->SetAnonymousState(kAnonymousRegistration);
  Status(kStatusNotConnected);
  EXPECT_EQ(Push("u1", "p"), kNotReady);
  EXPECT_FALSE(Called("Unregister"));
  EXPECT_EQ(logic->FacadeStatusForTest(), 0u);

  // Busy with another flow (status 4 here).
  Status(kStatusConnected);
  push.deanonymization->SetAttempts({DeanonymizationAttemptScript{}});
  ASSERT_EQ(logic->ProcessDeanonymizationByAnonymousId("anon", &callback), 0);
  EXPECT_EQ(Push("u1", "p"), kNotReady);
  EXPECT_FALSE(Called("Unregister"));
}

TEST_F(HbxFacadeLogicTest, AMessageDuringDeanonymizationKeepsTheTokenFlow) {
  Status(kStatusConnected);
  ASSERT_EQ(logic->ProcessDeanonymization("tok", &callback), 0);
  ASSERT_EQ(Push("u1", "p"), 0);
  EXPECT_TRUE(Called("Unregister"));
  EXPECT_EQ(logic->FacadeStatusForTest(), 2u);
  Status(kStatusNotRegistered);
  EXPECT_TRUE(Called("RegisterByToken  tok"));
  EXPECT_FALSE(Called("RegisterByOneTimePassword  u1 p"));
}

TEST_F(HbxFacadeLogicTest, DeanonymizationByToken) {
  Status(kStatusConnected);
  ASSERT_EQ(logic->ProcessDeanonymization("tok", &callback), 0);
  CallbackDouble second;
  EXPECT_EQ(logic->ProcessDeanonymization("tok2", &second), kNotReady);
  RunTasksAdvancing(1000);
  EXPECT_EQ(push.deanonymization->Calls(), std::vector<std::string>({"token", "attempt user-1"}));
  EXPECT_TRUE(callback.heard.empty());
  Status(kStatusNotRegistered);
  EXPECT_TRUE(Called("RegisterByToken  tok"));
  EXPECT_EQ(logic->FacadeStatusForTest(), 5u);
  EXPECT_EQ(Push("u2", "p"), kNotReady) << "status 5";
  Status(kStatusConnected);
  const uint64_t before = clock.TickCount64();
  std::thread runner([&] { pool.RunAll(); });
  while (clock.PendingWaits() == 0) std::this_thread::yield();  // waiting for the owner id
  agent->SetOwnerId(u"acc-1");
  runner.join();
  EXPECT_EQ(clock.TickCount64(), before) << "the owner-id event ended the wait";
  EXPECT_TRUE(Called("QueryAccount"));
  EXPECT_EQ(callback.heard, std::vector<std::string>{"success acc-1"});
  EXPECT_TRUE(second.heard.empty());
  EXPECT_EQ(logic->FacadeStatusForTest(), 0u);
}

// A finishing task that starts only after the product went to stop must not
// sit out the owner-id wait: the stop's signal came before the task reset it.
TEST_F(HbxFacadeLogicTest, AFinishAfterTheStopDoesNotWaitForTheOwnerId) {
  Status(kStatusConnected);
  ASSERT_EQ(logic->ProcessDeanonymization("tok", &callback), 0);
  RunTasksAdvancing(1000);
  Status(kStatusNotRegistered);
  ASSERT_EQ(logic->FacadeStatusForTest(), 5u);
  Status(kStatusConnected);  // plans the finish task
  logic->OnProductGoingToStop();
  std::atomic<bool> done{false};
  std::thread runner([&] {
    while (pool.KeptCount() > 0) pool.RunAll();
    done = true;
  });
  bool waited = false;
  while (!done) {
    if (clock.PendingWaits() > 0) {
      waited = true;
      clock.Advance(120000);
    }
    std::this_thread::yield();
  }
  runner.join();
  EXPECT_FALSE(waited);
  EXPECT_EQ(callback.heard, std::vector<std::string>{"fail " + std::to_string(static_cast<int32_t>(0x80000051))});
  EXPECT_EQ(logic->FacadeStatusForTest(), 0u);
}

TEST_F(HbxFacadeLogicTest, AttemptOutcomes) {
  DeanonymizationAttemptScript silent;
  silent.outcome = DeanonymizationAttemptScript::Outcome::kNothing;
  DeanonymizationAttemptScript refused;
  refused.outcome = DeanonymizationAttemptScript::Outcome::kError;
  refused.error = -7;
  refused.retry = facade::RetryInfo{0x101, 0, true};
  struct Case {
    const char* name;
    std::vector<DeanonymizationAttemptScript> attempts;
    size_t attempts_made;
    std::string heard;
    uint64_t paused_ms;  // at least
  };
  const Case cases[] = {
      {"controller time-out", {silent}, 1, "fail " + std::to_string(static_cast<int32_t>(0x8000004B)), 120000},
      {"repeats allowed, five at most", {refused}, 5, "fail -7", 1000 + 2000 + 4000 + 8000},
  };
  Status(kStatusConnected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    push.deanonymization->SetAttempts(c.attempts);
    CallbackDouble cb;
    ASSERT_EQ(logic->ProcessDeanonymization("tok", &cb), 0);
    const size_t before = push.deanonymization->Calls().size();
    const uint64_t start = clock.TickCount64();
    RunTasksAdvancing(1000);
    EXPECT_GE(clock.TickCount64() - start, c.paused_ms);
    size_t made = 0;
    for (size_t i = before; i < push.deanonymization->Calls().size(); ++i) {
      made += push.deanonymization->Calls()[i].rfind("attempt", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(made, c.attempts_made);
    EXPECT_EQ(cb.heard, std::vector<std::string>{c.heard});
    EXPECT_EQ(logic->FacadeStatusForTest(), 0u);
  }
}

TEST_F(HbxFacadeLogicTest, DeanonymizationByAnonymousIdAnswersItsCaller) {
  Status(kStatusConnected);
  for (oru::result_t answer : {oru::sOk, static_cast<oru::result_t>(-1)}) {
    SCOPED_TRACE(answer);
    CallbackDouble cb;
    cb.answer = answer;
    ASSERT_EQ(logic->ProcessDeanonymizationByAnonymousId("anon", &cb), 0);
    EXPECT_EQ(logic->FacadeStatusForTest(), 4u);
    RunTasksAdvancing(1000);
    EXPECT_EQ(cb.heard, std::vector<std::string>{"success"});
    EXPECT_EQ(logic->FacadeStatusForTest(), 0u) << "idle again whatever the caller answered";
  }
  EXPECT_TRUE(callback.heard.empty());
}

// A flow the core's pool does not take ends at once: the caller hears the
// refusal and the facade is free for the next one, not busy for ever.
TEST_F(HbxFacadeLogicTest, AFlowThePoolRefusesEndsAtOnce) {
  Status(kStatusConnected);
  pool.SetAddTaskResult(oru::eOutOfMemory);
  EXPECT_EQ(logic->ProcessDeanonymization("tok", &callback), oru::eOutOfMemory);
  EXPECT_EQ(callback.heard, std::vector<std::string>{"fail " + std::to_string(oru::eOutOfMemory)});
  EXPECT_EQ(logic->FacadeStatusForTest(), 0u);
  CallbackDouble by_id;
  EXPECT_EQ(logic->ProcessDeanonymizationByAnonymousId("anon", &by_id), oru::eOutOfMemory);
  EXPECT_EQ(logic->FacadeStatusForTest(), 0u);
  EXPECT_EQ(pool.KeptCount(), 0u);
  pool.SetAddTaskResult(0);
  EXPECT_EQ(logic->ProcessDeanonymizationByAnonymousId("anon", &by_id), 0);
  RunTasksAdvancing(1000);
  EXPECT_EQ(by_id.heard, std::vector<std::string>{"success"});
}

TEST_F(HbxFacadeLogicTest, ProductStopAnswersTheWaitingCallerOnce) {
  Status(kStatusConnected);
  DeanonymizationAttemptScript silent;
  silent.outcome = DeanonymizationAttemptScript::Outcome::kNothing;
  push.deanonymization->SetAttempts({silent});
  ASSERT_EQ(logic->ProcessDeanonymization("tok", &callback), 0);
  std::thread runner([&] { pool.RunAll(); });
  while (clock.PendingWaits() == 0) std::this_thread::yield();
  logic->OnProductGoingToStop();
  clock.Advance(120000);
  runner.join();
  while (pool.KeptCount() > 0) pool.RunAll();
  EXPECT_EQ(callback.heard, std::vector<std::string>{"fail " + std::to_string(static_cast<int32_t>(0x80000051))});
  const auto calls = push.deanonymization->Calls();
  EXPECT_EQ(calls.back(), "cancel");
  Status(kStatusNotRegistered);
  EXPECT_FALSE(Called("RegisterByToken  tok"));
  EXPECT_EQ(logic->FacadeStatusForTest(), 0u);
}

}  // namespace
}  // namespace hbx
