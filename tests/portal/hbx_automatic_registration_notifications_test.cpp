#include "portal/hbx_automatic_registration_notifications.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/record_ids.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace hbx {
namespace {

using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[HbxAutomaticRegistrationNotifications]\t" + text; }

// Keeps a copy of each connection-failure report and the serid of every
// report.
class ReportsDouble final : public oru::UncountedObjectImpl<IReportWriter> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t WriteReport(const oru::anydescrptr_holder_t<>& report) override {
    serids.push_back(report.descriptor() != nullptr ? report.descriptor()->serid : 0);
    if (const auto* r = report.get<ConnectionFailedReport>()) failures.push_back(*r);
    if (const auto* r = report.get<ConnectedUsingOtherProductReport>()) logins.emplace_back(r->login.c_str());
    return oru::eUnexpected;  // not looked at
  }
  std::vector<uint32_t> serids;
  std::vector<ConnectionFailedReport> failures;
  std::vector<std::u16string> logins;

 protected:
  void DeleteThis() override {}
};

class HbxAutomaticRegistrationNotificationsTest : public ::testing::Test {
 protected:
  HbxAutomaticRegistrationNotificationsTest() {
    clock.SetSystemTime(kNow);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
  }

  void Make(bool with_writer = true) {
    if (with_writer) setting.locator.Provide(IReportWriter::iid, &reports);
    product_platform::ILogic* made = nullptr;
    kHbxAutomaticRegistrationNotificationsRegistration.creator(&made, setting.context);
    logic.attach(made);
    logic->AcquireDependencies();
    ASSERT_EQ(logic->QueryInterface(IHbxAutomaticRegistrationNotifications::iid, notifications.put_void()), 0);
    ASSERT_EQ(logic->QueryInterface(IHbxRegistrationNotificationsSettings::iid, settings.put_void()), 0);
  }

  int32_t ShownResult(size_t i) {
    int32_t value = 0;
    std::memcpy(&value, balloons.balloons.at(i).params_bytes.data(), sizeof value);
    return value;
  }

  static constexpr uint64_t kNow = 0x01DB'1234'5678'0000ull;
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  bl_lib::test::BalloonQueueDouble balloons;
  ReportsDouble reports;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IHbxAutomaticRegistrationNotifications> notifications;
  oru::objptr_t<IHbxRegistrationNotificationsSettings> settings;
};

TEST_F(HbxAutomaticRegistrationNotificationsTest, TheRecordRequiresTheQueueAndHoldsBothInterfaces) {
  const auto& r = kHbxAutomaticRegistrationNotificationsRegistration;
  EXPECT_EQ(r.clsid, 0x0EA46CF0u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x3B24E030}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0x04A649CE, 0x4C740B3E}));
  Make();
  EXPECT_TRUE(setting.HasLine(700, Line("HbxAutomaticRegistrationNotificationsLogic")));
}

TEST_F(HbxAutomaticRegistrationNotificationsTest, AFailedConnectionShowsItsToastWithTheConfiguredMode) {
  Make();
  balloons.result = oru::eUnexpected;  // not looked at
  EXPECT_EQ(notifications->NotifyConnectionFailed(oru::eUnspecified), 0);
  settings->SetMode(2);
  EXPECT_EQ(notifications->NotifyConnectionFailed(oru::eUnspecified), 0);
  EXPECT_EQ(notifications->NotifyConnectedUsingOtherProduct(oru::string16_t(u"a@x")), 0);

  ASSERT_EQ(balloons.balloons.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& shown = balloons.balloons[i];
    EXPECT_EQ(shown.id, 0x3006Bu);
    EXPECT_EQ(shown.params_serid, 0x324E2EACu);
    EXPECT_EQ(ShownResult(i), static_cast<int32_t>(0x8000004B));
    EXPECT_EQ(shown.callback, nullptr);
    EXPECT_STREQ(shown.toast.tag.c_str(), "HbxConnectionFailureToastTag");
    EXPECT_EQ(shown.toast.timeToLive, 604800000u);
  }
  EXPECT_EQ(balloons.balloons[0].toast.displayMode, 1u);
  EXPECT_EQ(balloons.balloons[1].toast.displayMode, 2u);
  // The other-product toast keeps mode 1 whatever was configured.
  const auto& other = balloons.balloons[2];
  EXPECT_EQ(other.id, 0x40069u);
  EXPECT_EQ(other.params_serid, 0x62305D79u);
  EXPECT_STREQ(other.toast.tag.c_str(), "HbxAutoRegisterToastTag");
  EXPECT_EQ(other.toast.timeToLive, 604800000u);
  EXPECT_EQ(other.toast.displayMode, 1u);
}

TEST_F(HbxAutomaticRegistrationNotificationsTest, ReportsAreWrittenOnlyOnceSwitchedOn) {
  Make();
  EXPECT_EQ(notifications->NotifyConnectionFailed(static_cast<int32_t>(0xA2CE0004)), 0);
  EXPECT_TRUE(reports.serids.empty());
  EXPECT_EQ(setting.CountContaining("WriteReport"), 0u);
  ASSERT_EQ(balloons.balloons.size(), 1u);

  settings->EnableReports(true);
  EXPECT_EQ(notifications->NotifyConnectionFailed(static_cast<int32_t>(0xA2CE0004)), 0);
  EXPECT_EQ(notifications->NotifyConnectionFailed(oru::eUnspecified), 0);
  EXPECT_EQ(notifications->NotifyConnectedUsingOtherProduct(oru::string16_t(u"a@x")), 0);

  EXPECT_EQ(reports.serids, (std::vector<uint32_t>{0xA86B663B, 0xA86B663B, 0x76C01650}));
  ASSERT_EQ(reports.failures.size(), 2u);
  const ConnectionFailedReport& first = reports.failures[0];
  EXPECT_EQ(first.eventCode, 2402u);
  EXPECT_EQ(first.kind, 3u);
  EXPECT_EQ(first.reserved1, 0u);
  EXPECT_EQ(first.reserved2, 0u);
  EXPECT_EQ(first.time, kNow);
  EXPECT_EQ(first.agentConnectFailure, 1u);
  EXPECT_EQ(first.reserved3, 0u);
  EXPECT_EQ(reports.failures[1].agentConnectFailure, 0u);
  EXPECT_TRUE(setting.HasLine(700, Line("QPT Connection failed. WriteReport. Reason:1")));
  EXPECT_TRUE(setting.HasLine(700, Line("QPT Connection failed. WriteReport. Reason:0")));
  EXPECT_EQ(reports.logins, std::vector<std::u16string>{u"a@x"});
  EXPECT_TRUE(setting.HasLine(700, Line("QPT Connection using other product. WriteReport. login:a@x")));
  EXPECT_EQ(balloons.balloons.size(), 4u);
}

TEST_F(HbxAutomaticRegistrationNotificationsTest, WithoutAWriterTheToastsStillShow) {
  Make(false);
  settings->EnableReports(true);
  EXPECT_EQ(notifications->NotifyConnectionFailed(oru::eUnspecified), 0);
  EXPECT_EQ(balloons.balloons.size(), 1u);
  EXPECT_EQ(setting.CountContaining("WriteReport"), 0u);
}

TEST_F(HbxAutomaticRegistrationNotificationsTest, WithdrawingRemovesTheOtherProductTagAlsoWithNothingQueued) {
  Make();
  EXPECT_EQ(notifications->WithdrawAutoRegisterToast(), 0);
  EXPECT_EQ(balloons.removed_tags, std::vector<std::string>{"HbxAutoRegisterToastTag"});
}

}  // namespace
}  // namespace hbx
