/*
 * Checks how InsecureWiFiRequestResolver turns a Wi-Fi decision into an alert request and brings
 * the answer back. SendRequest passes a record with the network name and weakness to the alert
 * resolver, here ResolverDouble, which keeps the request and its callback. A test then plays the
 * user interface: it writes into the kept record and completes the callback by hand.
 * ControllerDouble collects what arrives at the far end. The doubles are shared through the
 * fixture, so a test that sends more than once must clear them between sends.
 */
#include "network/insecure_wifi_request_resolver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doubles/alert_doubles.h"
#include "doubles/logic_test_core.h"
#include "runtime/exception.h"

namespace network {
namespace {

using ui_bridge::test::Double;
using ui_bridge::test::RecordingCancellable;

// The alert resolver: keeps the request and its callback, hands out a cancel
// handle and answers a chosen result.
class ResolverDouble final : public Double<IAlertRequestResolver> {
 public:
  // The task's two texts are copied into strings of their own, so a call can be read after
  // ResolveAsync has returned.
  struct Call {
    std::u16string first;
    std::u16string second;
    uint32_t number = 0;
    AlertRequestRef request;
    oru::objptr_t<IAlertRequestCallback> callback;
  };

  oru::result_t Resolve() override { return oru::eNotImplemented; }
  oru::result_t ResolveAsync(const TaskDescriptor& task, const AlertRequestRef& request,
                             IAlertRequestCallback* callback, ICancellable** cancel) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({std::u16string(task.first.begin(), task.first.end()),
                       std::u16string(task.second.begin(), task.second.end()), task.number, request,
                       oru::objptr_t<IAlertRequestCallback>::share(callback)});
    // A cancel handle is given out only with answer 0. On a refusal *cancel stays as it was, which
    // lets a test see that the caller's handle is still null.
    if (m_answer == 0) {
      // The caller gets a reference of its own and gives it back with Release.
      handle.AddRef();
      *cancel = &handle;
    }
    return m_answer;
  }

  // Returns a copy, so a test can look at the calls without holding the lock. The copy also holds
  // the callbacks, and through them the controller, until it goes out of scope.
  std::vector<Call> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void Answer(oru::result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  // Dropping the calls releases the kept callbacks. Reference counts of the controller are
  // meaningful only after this.
  void Forget() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

  RecordingCancellable handle;

 private:
  oru::result_t m_answer = 0;
  std::vector<Call> m_calls;
};

class ControllerDouble final : public Double<IInsecureWiFiRequestCallback> {
 public:
  oru::result_t OnRequestComplete(const InsecureWiFiAnswer& answer, const WifiActionDecision& decision) override {
    std::lock_guard lock(m_mutex);
    answers.push_back(answer);
    decisions.push_back(decision);
    return 4;
  }
  std::vector<InsecureWiFiAnswer> answers;
  std::vector<WifiActionDecision> decisions;
};

WifiActionDecision Suggestion(std::optional<WifiWeakness> weakness) {
  WifiActionDecision decision;
  decision.region = oru::string8_t("de");
  decision.enabled = true;
  decision.action = vpn::vpn_network_action::kSuggestVpn;
  decision.weakness = weakness;
  return decision;
}

class InsecureWiFiRequestResolverTest : public ::testing::Test {
 protected:
  InsecureWiFiRequestResolverTest() { setting.locator.Provide(IAlertRequestResolver::iid, &resolver); }
  // Runs before the members are destroyed. The controller goes before the resolver, so callbacks
  // still kept there would otherwise outlive the controller they refer to.
  ~InsecureWiFiRequestResolverTest() override { resolver.Forget(); }

  oru::result_t Send(const WifiActionDecision& decision, IInsecureWiFiRequestCallback* callback,
                     ICancellable** handle) {
    // The request resolver is a temporary that is let go when this statement ends. The completion
    // therefore has to work from the callback alone.
    return InsecureWiFiRequestResolver::Create(&setting.locator)
        ->SendRequest(oru::string16_t(u"CafeNet"), decision, callback, handle);
  }
  // Compares the whole line, with the component name and the tab, so a line that merely contains
  // the text doesn't count.
  bool Traced(const std::string& text) const {
    for (const std::string& line : setting.Lines(700)) {
      if (line == "[vpn.wifi_protection.request_resolver]\t" + text) return true;
    }
    return false;
  }

  product_platform::test::LogicTestSetting setting;
  ResolverDouble resolver;
  ControllerDouble controller;
};

TEST_F(InsecureWiFiRequestResolverTest, SendsTheAnswerRecordAsAnAlertAndTracesTheWeakness) {
  ICancellable* handle = nullptr;
  ASSERT_EQ(Send(Suggestion(wifi_weakness::kPopularSsid), &controller, &handle), 0);
  EXPECT_TRUE(Traced("Suggest VPN connection for insecure(PopularSSID) Wi-Fi network (CafeNet)"));
  EXPECT_TRUE(Traced("Async request successfully charged: rc = 0x00000000"));
  // The caller receives the alert resolver's own handle, not a wrapper, so Cancel below arrives
  // there directly.
  EXPECT_EQ(handle, &resolver.handle);
  handle->Cancel();
  handle->Release();
  EXPECT_EQ(resolver.handle.Cancels(), 1u);

  const std::vector<ResolverDouble::Call> calls = resolver.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, u"InsecureWiFiRequestResolver");
  EXPECT_EQ(calls[0].second, u"InsecureWiFiRequestResolver");
  EXPECT_EQ(calls[0].number, 0u);
  EXPECT_EQ(calls[0].request.serid, 0xE9EB476Fu);
  EXPECT_EQ(calls[0].request.allocator, &setting.allocator);
  const auto* answer = static_cast<const InsecureWiFiAnswer*>(calls[0].request.value);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(std::u16string(answer->ssid.begin(), answer->ssid.end()), u"CafeNet");
  // The record goes out with decision 0 and remember false. A user interface that changes nothing
  // thus answers 0, as the first case of the next test shows.
  EXPECT_EQ(answer->decision, 0u);
  EXPECT_EQ(answer->weakness, wifi_weakness::kPopularSsid);
  EXPECT_FALSE(answer->remember);
  EXPECT_TRUE(controller.answers.empty());
}

// The user interface writes its answer into the request's value; only a
// completion with status 0 hands it to the controller, once.
TEST_F(InsecureWiFiRequestResolverTest, OnlyAnAnsweredRequestReachesTheController) {
  struct Case {
    const char* name;
    oru::result_t status;
    uint32_t decision;
    bool remember;
    bool reaches;
  };
  const Case cases[] = {
      {"start, left at 0", 0, 0, false, true},
      {"ignore and remember", 0, 1, true, true},
      {"cancelled", static_cast<oru::result_t>(0x8000004B), 0, false, false},
      {"revoked", static_cast<oru::result_t>(0x80000043), 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, at(0) below would return the call of the first case again.
    resolver.Forget();
    controller.answers.clear();
    controller.decisions.clear();
    ICancellable* handle = nullptr;
    ASSERT_EQ(Send(Suggestion(wifi_weakness::kNoPassword), &controller, &handle), 0);
    handle->Release();
    const ResolverDouble::Call call = resolver.calls().at(0);
    auto* answer = static_cast<InsecureWiFiAnswer*>(call.request.value);
    // Written through the pointer in the kept request. The completion reads the same record, so
    // these values must be in place before OnResolved.
    answer->decision = c.decision;
    answer->remember = c.remember;
    // A pending notice is not an answer, so the controller must still have heard nothing after it.
    call.callback->OnPend(3000);
    EXPECT_TRUE(controller.answers.empty());
    call.callback->OnResolved(c.status);
    ASSERT_EQ(controller.answers.size(), c.reaches ? 1u : 0u);
    if (!c.reaches) continue;
    EXPECT_EQ(std::u16string(controller.answers[0].ssid.begin(), controller.answers[0].ssid.end()), u"CafeNet");
    EXPECT_EQ(controller.answers[0].decision, c.decision);
    EXPECT_EQ(controller.answers[0].weakness, wifi_weakness::kNoPassword);
    EXPECT_EQ(controller.answers[0].remember, c.remember);
    // The decision comes back as it was sent, next to the answer and not merged into it.
    EXPECT_EQ(std::string(controller.decisions[0].region.c_str()), "de");
    EXPECT_EQ(controller.decisions[0].action, vpn::vpn_network_action::kSuggestVpn);
    EXPECT_EQ(controller.decisions[0].weakness, std::optional<WifiWeakness>(wifi_weakness::kNoPassword));
  }
  // The last kept callback goes here. A count of 1 afterwards shows that no reference to the
  // controller is left behind.
  resolver.Forget();
  EXPECT_EQ(controller.RefCount(), 1u);
}

TEST_F(InsecureWiFiRequestResolverTest, ARefusedResolutionIsTracedAndReturned) {
  resolver.Answer(static_cast<oru::result_t>(0x80000043));
  ICancellable* handle = nullptr;
  EXPECT_EQ(Send(Suggestion(wifi_weakness::kWeakEncryption), &controller, &handle),
            static_cast<oru::result_t>(0x80000043));
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(Traced("Suggest VPN connection for insecure(WeakEncryption) Wi-Fi network (CafeNet)"));
  // The two spaces after "be" belong to the traced text, and Traced compares exactly.
  EXPECT_TRUE(Traced("Async request can't be  charged: rc = 0x80000043"));
}

TEST_F(InsecureWiFiRequestResolverTest, NothingIsSentWithoutWeaknessCallbackOrResolver) {
  ICancellable* handle = nullptr;
  // The weakness and the callback are checked before the alert resolver is called, so its list
  // stays empty after both throws.
  EXPECT_THROW(Send(Suggestion(std::nullopt), &controller, &handle), oru::CheckFailedException);
  EXPECT_THROW(Send(Suggestion(wifi_weakness::kPublicNetwork), nullptr, &handle), oru::CheckFailedException);
  EXPECT_TRUE(resolver.calls().empty());
  setting.locator.Provide(IAlertRequestResolver::iid, nullptr);
  EXPECT_THROW(Send(Suggestion(wifi_weakness::kPublicNetwork), &controller, &handle), oru::GetInterfaceException);
  EXPECT_EQ(controller.RefCount(), 1u);
}

TEST_F(InsecureWiFiRequestResolverTest, AnswersItsOwnInterfaceIds) {
  const oru::objptr_t<InsecureWiFiRequestResolver> resolver_object =
      InsecureWiFiRequestResolver::Create(&setting.locator);
  // Id 0 and the interface's own id must both give the same pointer, each time with a reference
  // that the caller releases.
  for (const oru::iid_t id : {0u, 0x0A19E8B6u}) {
    void* out = nullptr;
    ASSERT_EQ(resolver_object->QueryInterface(id, &out), 0);
    EXPECT_EQ(out, static_cast<IInsecureWiFiRequestResolver*>(resolver_object.get()));
    static_cast<oru::IObject*>(out)->Release();
  }
  // Starts out non-null, so that the null afterwards proves the failed query cleared it.
  void* out = &setting;
  EXPECT_EQ(resolver_object->QueryInterface(0x291DCD69, &out), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace network
