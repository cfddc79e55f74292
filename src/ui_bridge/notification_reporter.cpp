#include "ui_bridge/notification_reporter.h"

#include "runtime/trace_stream.h"

namespace ui_bridge {

namespace {

constexpr uint32_t kExclusive[] = {INotificationReporter::iid, 0};

}  // namespace

const product_platform::LogicRegistration kNotificationReporterRegistration = {
    kNotificationReporterClassId,
    nullptr,
    nullptr,
    kExclusive,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &product_platform::CreateLogic<NotificationReporter>,
    nullptr,
};

oru::result_t NotificationReporter::ReportNotification(const oru::string8_t& name) {
  ORU_TRACE(tracer(), 700, << name);
  return oru::sOk;
}

oru::result_t NotificationReporter::ReportOldNotification(const oru::string8_t& name) {
  ORU_TRACE(tracer(), 700, << name);
  return oru::sOk;
}

oru::result_t NotificationReporter::ReportMissedNotification(const oru::string8_t& name) {
  ORU_TRACE(tracer(), 700, << name);
  return oru::sOk;
}

}  // namespace ui_bridge
