// The standalone message receiver of a remote client (IBelvokMessageReceiver
// 0x663D2118): the message-receiver core over a client object of kind 0.
// Counts in the module object count.
#pragma once

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "ui_bridge/base_belvok_message_receiver.h"

namespace ui_bridge {

class BelvokMessageReceiver final : public oru::ObjectImpl<IBelvokMessageReceiver> {
 public:
  // Throws oru::CheckResultFailedException when the core or its client
  // object cannot be made.
  static oru::objptr_t<BelvokMessageReceiver> Create(oru::IServiceLocator* locator);

  oru::result_t RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) override;
  oru::result_t RegisterTmHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) override;
  oru::result_t RegisterObjectHandler(uint32_t kind, uint32_t message_class, belvok::ObjectRef* object, uint32_t unused,
                                      IMessageHandler* handler) override;
  oru::result_t UnregisterHandler(uint32_t message_class, IMessageHandler* handler) override;
  oru::result_t ReadObjectProperty(belvok::ObjectRef* object, uint32_t unused, uint32_t* value) override;

  BaseBelvokMessageReceiverImpl& core() noexcept { return m_core; }

 private:
  explicit BelvokMessageReceiver(oru::IServiceLocator* locator);
  ~BelvokMessageReceiver() override = default;

  BaseBelvokMessageReceiverImpl m_core;
};

}  // namespace ui_bridge
