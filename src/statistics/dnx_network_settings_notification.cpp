#include "statistics/dnx_network_settings_notification.h"

#include <string_view>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace dnx {

namespace {

constexpr uint32_t kSourceLine = 26;
constexpr uint32_t kSettingsSubscriptionLine = 29;
constexpr uint32_t kPowerSubscriptionLine = 32;
constexpr uint32_t kNotificationLine = 75;

}  // namespace

constinit const product_platform::LogicRegistration kDnxNetworkSettingsNotificationRegistration =
    product_platform::DeclareLogic<DnxNetworkSettingsNotification>({.clsid = kDnxNetworkSettingsNotificationClassId});

DnxNetworkSettingsNotification::DnxNetworkSettingsNotification(product_platform::LogicContext* context)
    : LogicImpl(context, "DnxNetworkSettingsNotification") {
  oru::objptr_t<ISettingsChangeSource> source;
  oru::result_t rc = locator()->GetInterface(ISettingsChangeSource::iid, 0, source.put_void());
  if (rc >= 0 && !source) rc = oru::eNoInterface;
  if (rc < 0) throw oru::CheckResultFailedException(kDnxNetworkSettingsNotificationSource, kSourceLine, rc);

  oru::IObject* handle = nullptr;
  rc = source->SubscribeServiceSettings(kProxySettingsProviderName, static_cast<ISettingsChangeSink*>(this), &handle);
  oru::objptr_t<oru::IObject> held(rc >= 0 ? handle : nullptr);
  product_platform::Unsubscriber unsubscriber = [source, held]() mutable -> oru::result_t {
    if (!source || !held) return oru::eUnexpected;
    const oru::result_t result = source->Unsubscribe(held.get());
    held.reset();
    source.reset();
    return result;
  };
  oru::CheckResult(RegisterSubscription(rc, std::move(unsubscriber), ISettingsChangeSink::iid, nullptr,
                                        ISettingsChangeSource::iid),
                   kDnxNetworkSettingsNotificationSource, kSettingsSubscriptionLine);
  oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(
                       bl_lib::IPowerEvents::iid, bl_lib::IPowerEventsSubscription::iid,
                       static_cast<bl_lib::IPowerEvents*>(this)),
                   kDnxNetworkSettingsNotificationSource, kPowerSubscriptionLine);
}

oru::result_t DnxNetworkSettingsNotification::OnServiceSettingsChanged(const char16_t* service_name,
                                                                       const oru::anydescrptr_holder_t<>*) {
  try {
    // The source tells only the provider subscribed for; anything else is
    // not this logic's to pass on.
    if (service_name == nullptr || std::u16string_view(service_name) != kProxySettingsProviderName) {
      return oru::sOk;
    }
    ORU_TRACE(tracer(), 700, << "Proxy settings changed");
    PerformNotification();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t DnxNetworkSettingsNotification::OnSystemWakedUp() {
  try {
    PerformNotification();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void DnxNetworkSettingsNotification::PerformNotification() {
  ORU_TRACE(tracer(), 700, << "Perform Dnx notification");
  oru::objptr_t<IDnxNetworkNotification> notification;
  oru::result_t rc = locator()->GetInterface(IDnxNetworkNotification::iid, 0, notification.put_void());
  if (rc >= 0 && !notification) rc = oru::eNoInterface;
  if (rc < 0) throw oru::CheckResultFailedException(kDnxNetworkSettingsNotificationSource, kNotificationLine, rc);
  notification->Notify();
}

}  // namespace dnx
