#include "edition/new_device_in_account_notification.h"

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace edition {

namespace {

constexpr const char* kHelpersSource = "anyptr_helpers";
constexpr uint32_t kHelpersLine = 40;
constexpr oru::types::serid_t kNoticeSerid = hbx::xmpp::NewDeviceInAccountMessage_SerObjTraits::eIID;

}  // namespace

constinit const product_platform::LogicRegistration kNewDeviceInAccountNotificationRegistration =
    product_platform::DeclareLogic<NewDeviceInAccountNotification,
                                   product_platform::Requires<hbx::xmpp::IXmppClient, bl_lib::IBalloonQueue>>(
        {.clsid = kNewDeviceInAccountNotificationClassId});

NewDeviceInAccountNotification::NewDeviceInAccountNotification(product_platform::LogicContext* context)
    : LogicImpl(context, "NewDeviceInAccountNotificaiton") {}

void NewDeviceInAccountNotification::SubscribeToNotices() {
  oru::result_t rc = oru::eUnexpected;
  hbx::xmpp::IXmppClient* client = nullptr;
  try {
    client = GetInterfaceLazy(m_xmpp);
    rc = client->Subscribe(kNoticeSerid, static_cast<hbx::xmpp::IXmppMessageHandler*>(this));
  } catch (...) {
    rc = ManageCurrentException("Subscribe: ");
  }
  oru::objptr_t<hbx::xmpp::IXmppClient> held =
      oru::objptr_t<hbx::xmpp::IXmppClient>::share(rc >= 0 ? client : nullptr);
  RegisterSubscription(
      rc,
      [held]() mutable {
        const oru::result_t answer = held ? held->Unsubscribe(kNoticeSerid) : oru::eUnexpected;
        held.reset();
        return answer;
      },
      hbx::xmpp::IXmppMessageHandler::iid, nullptr, hbx::xmpp::IXmppClient::iid);
}

void NewDeviceInAccountNotification::AcquireDependencies() {
  GetInterfaceLazy(m_xmpp);
  GetInterfaceLazy(m_balloons);
}

oru::result_t NewDeviceInAccountNotification::OnMessage(const oru::anydescrptr_holder_t<>& message,
                                                        hbx::xmpp::IXmppReply*) {
  try {
    const auto* notice = message.get<hbx::xmpp::NewDeviceInAccountMessage>();
    if (notice == nullptr) {
      throw oru::InvalidArgumentException(kHelpersSource, kHelpersLine,
                                          u"Containted serializable doesn`t match the requested one");
    }
    ORU_TRACE(tracer(), 700, << "New device added notification arrived");
    hbx::xmpp::NewDeviceInAccountParams params;
    params.device1 = notice->device1;
    params.device2 = notice->device2;
    const oru::SerObjDescriptor* descriptor = nullptr;
    oru::FindDescriptorBySerId(locator(), hbx::xmpp::NewDeviceInAccountParams_SerObjTraits::eIID, &descriptor);
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(&params, descriptor, allocator());
    bl_lib::NotificationRecord record;
    record.payload = holder;
    record.notificationType = kNewDeviceInAccountNotificationId;
    record.displayType = 1;
    oru::CheckResult(GetInterfaceLazy(m_balloons)->AddBalloon(record, nullptr), kHelpersSource, kHelpersLine);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace edition
