// NewDeviceInAccountNotificaiton (class id 0xC8F194A6): each pushed notice
// that the user's portal account gained a device becomes a balloon
// (0x400DF) with the message's device value as its parameters.
//
// Threading: messages come on the XMPP client logic's thread under that
// logic's lock; nothing is kept between them.
#pragma once

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "portal/public/xmpp.h"

namespace edition {

inline constexpr oru::clsid_t kNewDeviceInAccountNotificationClassId = 0xC8F194A6;
inline constexpr uint32_t kNewDeviceInAccountNotificationId = 0x400DF;

extern const product_platform::LogicRegistration kNewDeviceInAccountNotificationRegistration;

class NewDeviceInAccountNotification final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<hbx::xmpp::IXmppMessageHandler, product_platform::listing::kReceived>> {
 public:
  explicit NewDeviceInAccountNotification(product_platform::LogicContext* context);

  // Fetches the XMPP client, then the balloon queue.
  void AcquireDependencies() override;

  // 0, or the code of what went wrong (0x80000046 for another message type).
  oru::result_t OnMessage(const oru::anydescrptr_holder_t<>& message, hbx::xmpp::IXmppReply* reply) override;

  // Subscribes to the pushed notices; a failure is only traced.
  void SubscribeToNotices();
  void CompleteCreation() { SubscribeToNotices(); }

 private:
  ~NewDeviceInAccountNotification() override = default;

  product_platform::InterfaceSlot<hbx::xmpp::IXmppClient> m_xmpp;
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
};

}  // namespace edition
