/*
 * Turns registration outcomes into an optional report and a balloon toast. Both Notify methods
 * first write a report, if reporting is enabled and a writer was found, then queue the toast
 * whatever happened to that condition. Records and parameters are locals lent to the callee
 * through Borrowed. Toasts carry tags, and WithdrawAutoRegisterToast relies on the tag set when
 * the other-product toast was shown.
 */
#include "portal/hbx_automatic_registration_notifications.h"

#include <ios>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/ser_descriptor.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace hbx {

namespace {

// The holder points at the caller's record rather than a copy, so the record must outlive it; here
// each holder is a temporary inside one call.
template <class T>
oru::anydescrptr_holder_t<> Borrowed(T& record) {
  return oru::anydescrptr_holder_t<>(&record, oru::SerObjDescriptorImpl<T>::GetDescriptor(), nullptr);
}

}  // namespace

constinit const product_platform::LogicRegistration kHbxAutomaticRegistrationNotificationsRegistration =
    product_platform::DeclareLogic<HbxAutomaticRegistrationNotifications,
                                   product_platform::Requires<bl_lib::IBalloonQueue>>(
        {.clsid = kHbxAutomaticRegistrationNotificationsClassId});

HbxAutomaticRegistrationNotifications::HbxAutomaticRegistrationNotifications(product_platform::LogicContext* context)
    : LogicImpl(context, "HbxAutomaticRegistrationNotifications") {
  // The result is dropped because the report writer is optional: it is not among the required
  // interfaces, and m_reports is tested before each use.
  static_cast<void>(locator()->GetInterface(IReportWriter::iid, 0, m_reports.put_void()));
  ORU_TRACE(tracer(), 700, << "HbxAutomaticRegistrationNotificationsLogic");
}

oru::result_t HbxAutomaticRegistrationNotifications::NotifyConnectionFailed(int32_t result) {
  return oru::CallAtBoundary(tracer(), "NotifyConnectionFailed: ", [&] {
    if (m_reportsEnabled.load() && m_reports) {
      ConnectionFailedReport report;
      report.time = win32::GetClock().SystemTimeAsFileTime();
      // The report reduces the result to a flag, 1 for kAgentConnectFailure and 0 for any other
      // code; the toast parameters below receive the full result.
      report.agentConnectFailure = result == kAgentConnectFailure ? 1 : 0;
      ORU_TRACE(tracer(), 700, << "QPT Connection failed. WriteReport. Reason:" << std::hex << report.agentConnectFailure << std::dec);
      m_reports->WriteReport(Borrowed(report));
    }
    ConnectionFailedParams params{result};
    bl_lib::ToastParams toast;
    toast.tag = kConnectionFailureToastTag;
    toast.timeToLive = kToastTimeToLiveMs;
    toast.displayMode = m_toastDisplayType.load();
    Balloons()->ShowBalloon(kConnectionFailedNotification, Borrowed(params), nullptr, toast);
    return oru::sOk;
  });
}

oru::result_t HbxAutomaticRegistrationNotifications::NotifyConnectedUsingOtherProduct(const oru::string16_t& login) {
  return oru::CallAtBoundary(tracer(), "NotifyConnectedUsingOtherProduct: ", [&] {
    if (m_reportsEnabled.load() && m_reports) {
      ConnectedUsingOtherProductReport report;
      report.time = win32::GetClock().SystemTimeAsFileTime();
      report.login = login;
      ORU_TRACE(tracer(), 700, << "QPT Connection using other product. WriteReport. login:" << login);
      m_reports->WriteReport(Borrowed(report));
    }
    AutoRegisteredParams params{login};
    bl_lib::ToastParams toast;
    // Must stay the tag that WithdrawAutoRegisterToast removes by, or the toast could no longer be
    // withdrawn. Time to live and display mode keep their ToastParams defaults here.
    toast.tag = kAutoRegisterToastTag;
    Balloons()->ShowBalloon(kAutoRegisteredNotification, Borrowed(params), nullptr, toast);
    return oru::sOk;
  });
}

oru::result_t HbxAutomaticRegistrationNotifications::WithdrawAutoRegisterToast() {
  return oru::CallAtBoundary(tracer(), "WithdrawAutoRegisterToast: ", [&] {
    Balloons()->RemoveByToastTag(oru::string8_t(kAutoRegisterToastTag));
    return oru::sOk;
  });
}

}  // namespace hbx
