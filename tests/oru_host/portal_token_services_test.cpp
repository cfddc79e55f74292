#include "oru_host/simulations/portal_token_services.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oru_host/simulations/portal_agent.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

// Records its completion and the thread it came on.
class CallbackDouble final : public oru::UncountedObjectImpl<hbx::IAuthTokenCallback> {
 public:
  oru::result_t OnCompleted(oru::result_t result, const oru::string8_t& token) override {
    std::lock_guard lock(m_mutex);
    results.push_back(result);
    tokens.emplace_back(token.c_str(), token.size());
    thread = std::this_thread::get_id();
    return 0;
  }
  std::mutex m_mutex;
  std::vector<oru::result_t> results;
  std::vector<std::string> tokens;
  std::thread::id thread;

 protected:
  void DeleteThis() override {}
};

class PortalTokenServicesTest : public ::testing::Test {
 protected:
  oru::objptr_t<hbx::IOperationController> Request(CallbackDouble* callback) {
    oru::objptr_t<hbx::IAuthTokenProvider> provider;
    EXPECT_EQ(services->CreateAuthTokenProvider(agent.get(), provider.put()), 0);
    oru::objptr_t<hbx::IOperationController> controller;
    EXPECT_EQ(provider->GetAuthTokenAsync(callback, controller.put()), 0);
    return controller;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride use_clock{clock};
  oru::objptr_t<PortalAgent> agent = PortalAgent::Create();
  oru::objptr_t<PortalTokenServices> services = PortalTokenServices::Create();
};

TEST_F(PortalTokenServicesTest, AScriptedCompletionArrivesOnAHostThreadBeforeTheWaitAnswers) {
  CallbackDouble callback;
  services->ScriptTokenCompletion(0, "tk-1");
  const auto controller = Request(&callback);
  EXPECT_EQ(controller->Wait(10000), 0);
  EXPECT_EQ(callback.results, std::vector<oru::result_t>{0});
  EXPECT_EQ(callback.tokens, std::vector<std::string>{"tk-1"});
  EXPECT_NE(callback.thread, std::this_thread::get_id());
  EXPECT_EQ(services->Calls(), (std::vector<std::string>{"CreateAuthTokenProvider", "GetAuthTokenAsync", "Wait 10000"}));
  for (const std::string& call : services->Calls()) EXPECT_EQ(call.find("tk-1"), std::string::npos);
}

TEST_F(PortalTokenServicesTest, AnUncompletedRequestTimesOutOnTheClock) {
  CallbackDouble callback;
  const auto controller = Request(&callback);
  std::thread advancer([this] {
    clock.AwaitPendingWaits(1);
    clock.Advance(9999);
    clock.Advance(1);
  });
  EXPECT_EQ(controller->Wait(10000), 1);
  advancer.join();
  EXPECT_TRUE(callback.results.empty());
  // A completion is taken by one request only.
  services->ScriptTokenCompletion(static_cast<oru::result_t>(0x80000040), "unused");
  CallbackDouble second;
  EXPECT_EQ(Request(&second)->Wait(10000), 0);
  services->WaitCompletionsDelivered();
  EXPECT_EQ(second.results, std::vector<oru::result_t>{static_cast<oru::result_t>(0x80000040)});
}

TEST_F(PortalTokenServicesTest, CallsFailOnDemand) {
  const struct {
    const char* call;
  } cases[] = {{"CreateAuthTokenProvider"}, {"GetAuthTokenAsync"}, {"Wait"}, {"GetAccountInfo"}};
  for (const auto& c : cases) {
    services->FailCall(c.call, oru::eAccessDenied);
    CallbackDouble callback;
    oru::objptr_t<hbx::IAuthTokenProvider> provider;
    oru::objptr_t<hbx::IOperationController> controller;
    hbx::HbxAccountInfo info;
    oru::result_t rc = services->CreateAuthTokenProvider(agent.get(), provider.put());
    if (rc >= 0) rc = provider->GetAuthTokenAsync(&callback, controller.put());
    if (rc >= 0) rc = controller->Wait(0);
    if (rc >= 0) rc = services->GetAccountInfo(&info);
    EXPECT_EQ(rc, oru::eAccessDenied) << c.call;
    services->FailCall(c.call, 0);
  }
  oru::objptr_t<hbx::IAuthTokenProvider> provider;
  EXPECT_EQ(services->CreateAuthTokenProvider(nullptr, provider.put()), oru::eInvalidArgument);
}

TEST_F(PortalTokenServicesTest, TheAccountRecordIsTheScriptedOne) {
  hbx::HbxAccountInfo info;
  EXPECT_EQ(services->GetAccountInfo(&info), 0);
  EXPECT_EQ(info.role, 0u);
  services->SetAccountInfo(hbx::kAccountRoleSubaccount, u"owner", std::nullopt);
  EXPECT_EQ(services->GetAccountInfo(&info), 0);
  EXPECT_EQ(info.role, 2u);
  ASSERT_TRUE(info.text1.has_value());
  EXPECT_EQ(std::u16string(info.text1->c_str()), u"owner");
  EXPECT_FALSE(info.text2.has_value());
}

TEST(RegisterPortalTokenServicesTest, TheServicesAnswerTheirIds) {
  oru::objptr_t<ServiceLocator> locator = CreateMinimalLocator();
  oru::objptr_t<PortalTokenServices> services;
  ASSERT_EQ(RegisterPortalTokenServices(*locator, &services), 0);
  for (const oru::iid_t iid : {0x2647D213u, 0xAD883187u}) {
    oru::IObject* found = nullptr;
    EXPECT_EQ(locator->GetInterface(iid, 0, reinterpret_cast<void**>(&found)), 0) << std::hex << iid;
    ASSERT_NE(found, nullptr);
    found->Release();
  }
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
