/*
 * Links one event to one balloon: the constructor subscribes the member sink to the settings
 * service, the sink forwards each reset to OnReset, and OnReset shows the balloon through the
 * queue.
 */
#include "ui_bridge/notification_settings_reset_balloon.h"

#include "core/framework/logic_declaration.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "ui_bridge/public/notification_records.h"

namespace ui_bridge {

namespace {

constexpr uint32_t kLineSubscription = 22;
constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);

}  // namespace

constinit const product_platform::LogicRegistration kNotificationSettingsResetBalloonRegistration =
    product_platform::DeclareLogic<
        NotificationSettingsResetBalloon, product_platform::Requires<bl_lib::IBalloonQueue>,
        product_platform::AlsoListed<product_platform::listing::kReceived, INotificationSettingsResetEvents>>(
        {.clsid = kNotificationSettingsResetBalloonClassId});

// Hands out no pointer for any id and clears the caller's first, so no stale value remains. A null
// out is accepted. The two listed ids differ from the rest only in the error code.
oru::result_t NotificationSettingsResetBalloon::ResetSink::QueryInterface(oru::iid_t iid, void** out) {
  if (out != nullptr) *out = nullptr;
  return iid == 0x3D9008F7 || iid == 0x6F05423E ? kNotSupported : oru::eUnexpected;
}

NotificationSettingsResetBalloon::NotificationSettingsResetBalloon(product_platform::LogicContext* context)
    : LogicImpl(context, "NotificationSettingsResetBalloon") {
  // m_sink is already constructed when this body runs, so its address can be given out here. Its
  // reference counting goes to the logic itself.
  const oru::result_t rc = SubscribeThrough<INotificationSettingsResetSubscription>(
      INotificationSettingsResetEvents::iid, INotificationSettingsResetSubscription::iid,
      static_cast<INotificationSettingsResetEvents*>(&m_sink), nullptr, kNotificationSettingsServiceClassId);
  // Only negative results are failures.
  if (rc < 0) {
    throw oru::CheckResultFailedException(kNotificationSettingsResetBalloonSource, kLineSubscription, rc);
  }
}

void NotificationSettingsResetBalloon::AcquireDependencies() { GetInterfaceLazy(m_balloons); }

oru::result_t NotificationSettingsResetBalloon::OnReset() {
  bl_lib::ToastParams toast;
  toast.tag = "NotificationSettingsReset";
  bl_lib::IBalloonQueue* balloons = GetInterfaceLazy(m_balloons);
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::FindDescriptorBySerId(locator(), kNotificationSettingsResetParamsSerId, &descriptor);
  // The record is sent with its default values, as the reset carries no data.
  const NotificationSettingsResetParams params;
  oru::anydescrptr_holder_t<> payload;
  // params is a local, so the payload gets a clone made with this logic's allocator.
  payload.clone_from(&params, descriptor, allocator());
  balloons->ShowBalloon(kNotificationSettingsResetBalloonKind, payload, nullptr, toast);
  return oru::sOk;
}

}  // namespace ui_bridge
