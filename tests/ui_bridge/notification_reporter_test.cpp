#include "ui_bridge/notification_reporter.h"

#include <gtest/gtest.h>

#include "doubles/logic_test_core.h"
#include "runtime/objptr.h"

namespace ui_bridge {
namespace {

TEST(NotificationReporterStandInTest, EachReportTracesTheName) {
  product_platform::test::LogicTestSetting setting;
  const oru::objptr_t<NotificationReporter> logic(new NotificationReporter(setting.context));
  INotificationReporter* reporter = logic.get();
  EXPECT_EQ(reporter->ReportNotification(oru::string8_t("ProductNoEula")), 0);
  EXPECT_EQ(reporter->ReportOldNotification(oru::string8_t("UpdateNeedReboot")), 0);
  EXPECT_EQ(reporter->ReportMissedNotification(oru::string8_t("BasesCorrupted")), 0);
  EXPECT_EQ(setting.Lines(700), (std::vector<std::string>{"bl\t[NotificationReporter]\tProductNoEula",
                                                          "bl\t[NotificationReporter]\tUpdateNeedReboot",
                                                          "bl\t[NotificationReporter]\tBasesCorrupted"}));
}

}  // namespace
}  // namespace ui_bridge
