// Stand-in for the notification reporter NotificationReporter (class id
// 0x80F2ED81), which shows product states as notifications: it only traces
// the name of each state reported. The notification reporter of the UI
// bridge replaces this file.
//
// Threading: any thread; it keeps no state.
#pragma once

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "ui_bridge/public/notification_reporter.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kNotificationReporterClassId = 0x80F2ED81;

extern const product_platform::LogicRegistration kNotificationReporterRegistration;

class NotificationReporter final : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                                                      product_platform::Served<INotificationReporter>> {
 public:
  explicit NotificationReporter(product_platform::LogicContext* context) : LogicImpl(context, "NotificationReporter") {}

  void AcquireDependencies() override {}

  // Each traces the name at 700 and answers 0.
  oru::result_t ReportNotification(const oru::string8_t& name) override;
  oru::result_t ReportOldNotification(const oru::string8_t& name) override;
  oru::result_t ReportMissedNotification(const oru::string8_t& name) override;

 private:
  ~NotificationReporter() override = default;
};

}  // namespace ui_bridge
