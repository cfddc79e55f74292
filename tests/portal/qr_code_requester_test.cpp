/*
 * Checks how the QR code requester chooses between a code fetched from the QR service and the code
 * built into the product. A request goes to the service only when the agent is connected and bound
 * to an account; otherwise, and whenever the service refuses or fails, the callback gets the
 * built-in code. For a fetched code the requester hands the service a control that carries the
 * answer back to the callback, and that control has to work even after the requester is gone. The
 * simulated service answers through the agent's events, so tests wait for their delivery before
 * they look.
 */
#include "portal/qr_code_requester.h"

#include <gtest/gtest.h>

#include <vector>

#include "portal/push_channel_fixture.h"

namespace hbx {
namespace {

using hbx::test::PushChannelFixture;
using Outcome = oru_host::QrProviderSimulation::Outcome;

class QrCallbackDouble final : public oru::UncountedObjectImpl<IQrCodeCallback> {
 public:
  oru::result_t OnQrCode(const QrCode& code) override {
    codes.push_back(code);
    return oru::sOk;
  }
  std::vector<QrCode> codes;

 protected:
  void DeleteThis() override {}
};

class QrCodeRequesterTest : public PushChannelFixture {
 protected:
  QrCodeRequesterTest() {
    // Provided before OnProductStarted, since that call is where the requester picks up its
    // services.
    setting.locator.Provide(IHbxQrCodeProvider::iid, push.qr.get());
    product_platform::ILogic* made = nullptr;
    kQrCodeRequesterRegistration.creator(&made, setting.context);
    logic.attach(static_cast<QrCodeRequesterImpl*>(made));
    logic->OnProductStarted(true);
  }
  ~QrCodeRequesterTest() override {
    // Answers may still be on their way to the logic, so they are let through first. The logic is
    // then released here, while the simulations of the base fixture still exist.
    agent->WaitEventsDelivered();
    logic.reset();
  }
  static bool IsBuiltIn(const QrCode& code) {
    // The built-in code is recognised by its measures: 33 rows of 33 modules make 1089, with a
    // lifetime of 1800.
    return code.size == 33 && code.modules.size() == 1089 && code.lifetime == 1800;
  }

  oru::objptr_t<QrCodeRequesterImpl> logic;
  QrCallbackDouble callback;
};

TEST_F(QrCodeRequesterTest, WithoutAGenericAccountTheBuiltInCodeComes) {
  struct Case {
    uint32_t status;
    uint32_t anonymous;
  };
  // Two ways to have no usable account: not connected at all, and connected with only an anonymous
  // registration.
  for (const Case c : {Case{kStatusNotConnected, kBoundToAccount}, Case{kStatusConnected, kAnonymousRegistration}}) {
    agent->SetStatus(c.status);
    agent->SetAnonymousState(c.anonymous);
    agent->WaitEventsDelivered();
    QrCallbackDouble cb;
    EXPECT_EQ(logic->AcquireQrCode(&cb, 5), 0);
    // No wait is needed, because the built-in code is handed over within the call itself.
    ASSERT_EQ(cb.codes.size(), 1u);
    EXPECT_TRUE(IsBuiltIn(cb.codes[0]));
    EXPECT_TRUE(setting.HasLine(500, "bl\t[QrCodeRequesterImpl]\tHbx is not connected to Generic account"));
  }
  size_t anonymous_queries = 0;
  for (const std::string& call : agent->Calls()) anonymous_queries += call == "GetAnonymousState" ? 1 : 0;
  // Both cases together ask once: the status check already settles the first, so only the
  // connected case goes on to the anonymous state.
  EXPECT_EQ(anonymous_queries, 1u) << "status 3 does not ask";
  EXPECT_TRUE(push.qr->Parameters().empty());
}

TEST_F(QrCodeRequesterTest, DynamicCodes) {
  agent->SetStatus(kStatusConnected);
  agent->SetAnonymousState(kBoundToAccount);
  QrCode dynamic;
  dynamic.size = 21;
  // A code of size 21 needs 21 times 21, that is 441 modules. Its size also sets it apart from the
  // built-in code of 33.
  dynamic.modules.resize(441);
  dynamic.lifetime = 60;

  push.qr->SetScript(0, Outcome::kCode, dynamic);
  EXPECT_EQ(logic->AcquireQrCode(&callback, 7), 0);
  EXPECT_EQ(push.qr->Parameters(), std::vector<uint32_t>{7});
  // The service's answer comes later as an event, unlike the built-in code.
  agent->WaitEventsDelivered();
  ASSERT_EQ(callback.codes.size(), 1u);
  EXPECT_EQ(callback.codes[0].size, 21u);
  // Once its answer has been delivered, the control is taken off the requester's list.
  EXPECT_EQ(logic->ControlCountForTest(), 0u);

  // The service accepts the request and reports the failure afterwards, so the built-in code too
  // arrives only after the wait.
  push.qr->SetScript(0, Outcome::kFailed);
  QrCallbackDouble later;
  EXPECT_EQ(logic->AcquireQrCode(&later, 1), 0);
  agent->WaitEventsDelivered();
  ASSERT_EQ(later.codes.size(), 1u);
  EXPECT_TRUE(IsBuiltIn(later.codes[0]));

  // Here the request itself is refused. The requester falls back within the call, traces the
  // error, and removes the control that will never get an answer.
  push.qr->SetScript(-5, Outcome::kNothing);
  QrCallbackDouble refused;
  EXPECT_EQ(logic->AcquireQrCode(&refused, 1), 0);
  ASSERT_EQ(refused.codes.size(), 1u);
  EXPECT_TRUE(IsBuiltIn(refused.codes[0]));
  EXPECT_EQ(setting.CountContaining("AcquireDynamicQrCode failed with rc = 0x"), 1u);
  EXPECT_EQ(logic->ControlCountForTest(), 0u);
}

TEST_F(QrCodeRequesterTest, AControlNotInTheListIsTracedWhenRemoved) {
  agent->SetStatus(kStatusConnected);
  agent->SetAnonymousState(kBoundToAccount);
  push.qr->SetScript(0, Outcome::kNothing);
  // Built directly and not through AcquireQrCode, so the requester never put it on its list and
  // the removal finds nothing.
  oru::objptr_t<QrCodeCallbackControl> control(
      new QrCodeCallbackControl(setting.context->locator(), logic->GetSelfPtr(), logic.get(), &callback));
  logic->RemoveUiControl(control.get());
  EXPECT_EQ(setting.CountContaining("Can't find ui control to remove"), 1u);
}

// A QR service that keeps each control and answers when the test says.
class HeldQrProvider final : public oru::UncountedObjectImpl<IHbxQrCodeProvider> {
 public:
  oru::result_t RequestDynamicQrCode(IHbxClient*, const bool&, IQrCodeCallbackControl* control, uint32_t) override {
    // Held by reference, so that a control can live longer than the requester that made it.
    held.push_back(oru::objptr_t<IQrCodeCallbackControl>::share(control));
    return oru::sOk;
  }
  std::vector<oru::objptr_t<IQrCodeCallbackControl>> held;

 protected:
  void DeleteThis() override {}
};

TEST_F(QrCodeRequesterTest, AnAnswerAfterTheRequesterWentStillReachesTheInterface) {
  agent->SetStatus(kStatusConnected);
  agent->SetAnonymousState(kBoundToAccount);
  agent->WaitEventsDelivered();
  HeldQrProvider provider;
  setting.locator.Provide(IHbxQrCodeProvider::iid, &provider);
  // The fixture has already started the logic with the simulated service. Starting it again makes
  // it pick up the provider just put in its place.
  logic->OnProductStarted(true);
  QrCallbackDouble first;
  QrCallbackDouble second;
  ASSERT_EQ(logic->AcquireQrCode(&first, 1), 0);
  ASSERT_EQ(logic->AcquireQrCode(&second, 2), 0);
  ASSERT_EQ(provider.held.size(), 2u);
  // The token does not keep the requester alive, so its expiry proves that resetting the pointer
  // really destroyed it.
  const product_platform::SelfPtr token = logic->GetSelfPtr();
  logic.reset();
  ASSERT_TRUE(token.expired()) << "the requester went; only the service holds its controls";

  QrCode dynamic;
  dynamic.size = 21;
  dynamic.modules.resize(441);
  // One control gets a code and the other a failure. Both must reach their own callback with no
  // requester left, the second with the built-in code.
  EXPECT_EQ(provider.held[0]->OnQrCode(dynamic), 0);
  EXPECT_EQ(provider.held[1]->OnFailed(), 0);
  ASSERT_EQ(first.codes.size(), 1u);
  EXPECT_EQ(first.codes[0].size, 21u);
  ASSERT_EQ(second.codes.size(), 1u);
  EXPECT_TRUE(IsBuiltIn(second.codes[0]));
  // With the requester gone, a control must not try to take itself off a list that no longer
  // exists.
  EXPECT_EQ(setting.CountContaining("Can't find ui control to remove"), 0u);
  // The callbacks are destroyed before the provider, being declared after it, so the controls that
  // point to them are let go first.
  provider.held.clear();
}

// No agent is provided and OnProductStarted is not called, so the requester has to look for the
// agent itself. It finds none and treats that like a missing account.
TEST(QrCodeRequesterBeforeStartUp, FetchesTheAgentItselfOrHandsOutTheBuiltInCode) {
  product_platform::test::LogicTestSetting setting;
  product_platform::ILogic* made = nullptr;
  kQrCodeRequesterRegistration.creator(&made, setting.context);
  oru::objptr_t<QrCodeRequesterImpl> logic;
  logic.attach(static_cast<QrCodeRequesterImpl*>(made));
  QrCallbackDouble callback;
  EXPECT_EQ(logic->AcquireQrCode(&callback, 0), 0);
  ASSERT_EQ(callback.codes.size(), 1u);
  EXPECT_EQ(callback.codes[0].size, 33u);
  EXPECT_TRUE(setting.HasLine(500, "bl\t[QrCodeRequesterImpl]\tHbx is not connected to Generic account"));
}

}  // namespace
}  // namespace hbx
