#include "oru_host/simulations/portal_push_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/object_impl.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

class MessageSink final : public oru::UncountedObjectImpl<hbx::xmpp::IXmppMessageEvents> {
 public:
  explicit MessageSink(oru::result_t answer) : m_answer(answer) {}
  oru::result_t OnMessage(const oru::string8_t& id, const oru::string8_t& from,
                          const oru::anydescrptr_holder_t<>&) override {
    seen.push_back(std::string("message ") + id.c_str() + " " + from.c_str());
    return m_answer;
  }
  oru::result_t OnAck(const oru::string8_t& id) override {
    seen.push_back(std::string("ack ") + id.c_str());
    return m_answer;
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t OnResult(const oru::string8_t& id, int32_t result) override {
    seen.push_back(std::string("result ") + id.c_str() + " " + std::to_string(result));
    return m_answer;
  }
  std::vector<std::string> seen;

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t m_answer;
};

class QrControl final : public oru::UncountedObjectImpl<hbx::IQrCodeCallbackControl> {
 public:
  oru::result_t OnQrCode(const hbx::QrCode& code) override {
    heard.push_back("code " + std::to_string(code.size));
    thread = std::this_thread::get_id();
    return oru::sOk;
  }
  oru::result_t OnFailed() override {
    heard.push_back("failed");
    return oru::sOk;
  }
  std::vector<std::string> heard;
  std::thread::id thread;

 protected:
  void DeleteThis() override {}
};

class AttemptCallback final : public oru::UncountedObjectImpl<hbx::facade::IDeanonymizationCallback> {
 public:
  oru::result_t OnSuccess() override {
    heard.push_back("success");
    return oru::sOk;
  }
  oru::result_t OnError(int32_t result, const hbx::facade::RetryInfo* retry) override {
    heard.push_back("error " + std::to_string(result) + (retry != nullptr ? " retry " + std::to_string(retry->first) : ""));
    return oru::sOk;
  }
  std::vector<std::string> heard;

 protected:
  void DeleteThis() override {}
};

class PortalPushServicesTest : public ::testing::Test {
 protected:
  PortalPushServicesTest() : clock_override(clock) {
    locator = CreateMinimalLocator();
    EXPECT_EQ(RegisterPortalAgent(*locator, &agent), 0);
    EXPECT_EQ(RegisterPortalPushServices(*locator, agent.get(), &services), 0);
  }
  ~PortalPushServicesTest() override {
    agent->WaitEventsDelivered();
    locator->Clear();
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override;
  oru::objptr_t<ServiceLocator> locator;
  oru::objptr_t<PortalAgent> agent;
  PortalPushServices services;
};

TEST_F(PortalPushServicesTest, EveryServiceAnswersItsId) {
  for (const oru::iid_t iid : {0x98FCFCA9u, 0x7A3D5E11u, 0xBAC045DAu, 0x94DF5599u, 0xC38A77F1u, 0x4F1080AFu}) {
    oru::IObject* found = nullptr;
    EXPECT_EQ(locator->GetInterface(iid, 0, reinterpret_cast<void**>(&found)), 0) << std::hex << iid;
    ASSERT_NE(found, nullptr);
    found->Release();
  }
}

TEST_F(PortalPushServicesTest, TheTransportRecordsCopiesAndTellsEverySink) {
  hbx::xmpp::CommonInfo message;
  message.protocolVersion = 3;
  {
    const oru::anydescrptr_holder_t<> shared(
        &message, oru::SerObjDescriptorImpl<hbx::xmpp::CommonInfo>::GetDescriptor(), nullptr);
    hbx::xmpp::XmppSendOptions options;
    options.jid = "peer@portal.example";
    services.transport->SetSendResult(-9);
    EXPECT_EQ(services.transport->Send(shared, options, "m1"), -9);
  }
  message.protocolVersion = 4;
  const auto sent = services.transport->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, "m1");
  EXPECT_EQ(sent[0].message.get<hbx::xmpp::CommonInfo>()->protocolVersion, 3u) << "a copy";
  services.transport->SetCancelResult(5);
  EXPECT_EQ(services.transport->Cancel("m1"), 5);
  EXPECT_EQ(services.transport->Cancelled(), std::vector<std::string>{"m1"});

  oru::string8_t domain;
  services.transport->GetServerDomain(&domain);
  EXPECT_TRUE(domain.empty());
  services.transport->SetServerDomain("portal.example");
  services.transport->GetServerDomain(&domain);
  EXPECT_EQ(std::string(domain.c_str()), "portal.example");

  MessageSink first(0);
  MessageSink second(1);
  services.transport->Subscribe(&first);
  services.transport->Subscribe(&second);
  const oru::anydescrptr_holder_t<> none;
  EXPECT_EQ(services.transport->FireMessage("m2", "portal.example", none), (std::vector<oru::result_t>{0, 1}));
  EXPECT_EQ(services.transport->FireAck("m2"), (std::vector<oru::result_t>{0, 1}));
  EXPECT_EQ(services.transport->FireResult("m2", 7), (std::vector<oru::result_t>{0, 1}));
  for (const MessageSink* sink : {&first, &second}) {
    EXPECT_EQ(sink->seen, (std::vector<std::string>{"message m2 portal.example", "ack m2", "result m2 7"}));
  }
  services.transport->Unsubscribe(&first);
  services.transport->Unsubscribe(&second);
}

TEST_F(PortalPushServicesTest, TheQrServiceAnswersOnTheAgentsThread) {
  struct Case {
    oru::result_t result;
    QrProviderSimulation::Outcome outcome;
    std::vector<std::string> heard;
  };
  hbx::QrCode code;
  code.size = 21;
  const Case cases[] = {
      {0, QrProviderSimulation::Outcome::kCode, {"code 21"}},
      {0, QrProviderSimulation::Outcome::kFailed, {"failed"}},
      {-3, QrProviderSimulation::Outcome::kCode, {}},
      {0, QrProviderSimulation::Outcome::kNothing, {}},
  };
  for (const Case& c : cases) {
    QrControl control;
    services.qr->SetScript(c.result, c.outcome, code);
    const bool flag = false;
    EXPECT_EQ(services.qr->RequestDynamicQrCode(agent.get(), flag, &control, 4), c.result);
    agent->WaitEventsDelivered();
    EXPECT_EQ(control.heard, c.heard);
    if (!c.heard.empty() && c.outcome == QrProviderSimulation::Outcome::kCode) {
      EXPECT_NE(control.thread, std::this_thread::get_id());
    }
  }
}

TEST_F(PortalPushServicesTest, AttemptsEndAsScriptedAndControllersWaitOnTheClock) {
  DeanonymizationAttemptScript success;
  DeanonymizationAttemptScript error;
  error.outcome = DeanonymizationAttemptScript::Outcome::kError;
  error.error = -4;
  error.retry = hbx::facade::RetryInfo{1, 2, true};
  DeanonymizationAttemptScript silent;
  silent.outcome = DeanonymizationAttemptScript::Outcome::kNothing;
  DeanonymizationAttemptScript broken_wait;
  broken_wait.wait_result = -6;
  DeanonymizationAttemptScript refused;
  refused.perform_result = -8;
  services.deanonymization->SetAttempts({success, error, silent, broken_wait, refused});

  oru::objptr_t<hbx::facade::IDeanonymizationPerformer> performer;
  ASSERT_EQ(services.deanonymization->CreatePerformer(agent.get(), "tok", performer.put()), 0);
  struct Expect {
    oru::result_t perform;
    oru::result_t wait;
    std::vector<std::string> heard;
  };
  const Expect expected[] = {
      {0, 0, {"success"}}, {0, 0, {"error -4 retry 1"}}, {0, 1, {}}, {0, -6, {"success"}}, {-8, 0, {}},
  };
  for (const Expect& e : expected) {
    AttemptCallback callback;
    oru::objptr_t<hbx::facade::IDeanonymizationController> controller;
    EXPECT_EQ(performer->Perform("u1", &callback, controller.put()), e.perform);
    if (e.perform < 0) {
      EXPECT_FALSE(controller);
      continue;
    }
    std::atomic<oru::result_t> waited{0};
    std::thread waiter([&] { waited = controller->WaitForCompletion(120000); });
    if (e.wait == 1) {
      clock.AwaitPendingWaits(1);
      clock.Advance(120000);
    }
    waiter.join();
    EXPECT_EQ(waited.load(), e.wait);
    agent->WaitEventsDelivered();
    EXPECT_EQ(callback.heard, e.heard);
    EXPECT_EQ(controller->Cancel(), 0);
  }
  const auto calls = services.deanonymization->Calls();
  EXPECT_EQ(calls.front(), "token");
  EXPECT_EQ(calls[1], "attempt u1");
  EXPECT_EQ(calls[2], "cancel");
}

}  // namespace
}  // namespace oru_host
