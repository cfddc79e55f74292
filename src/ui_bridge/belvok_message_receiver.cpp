#include "ui_bridge/belvok_message_receiver.h"

namespace ui_bridge {

oru::objptr_t<BelvokMessageReceiver> BelvokMessageReceiver::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<BelvokMessageReceiver>(new BelvokMessageReceiver(locator));
}

BelvokMessageReceiver::BelvokMessageReceiver(oru::IServiceLocator* locator) : m_core(locator) {
  m_core.FinishClientObject(m_core.CreateClientObject(kClientKindReceiver));
}

oru::result_t BelvokMessageReceiver::RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) {
  return m_core.RegisterHandler(kind, message_class, handler, m_core.ClientObject());
}

oru::result_t BelvokMessageReceiver::RegisterTmHandler(uint32_t kind, uint32_t message_class,
                                                       IMessageHandler* handler) {
  return m_core.RegisterTmHandler(kind, message_class, handler);
}

oru::result_t BelvokMessageReceiver::RegisterObjectHandler(uint32_t kind, uint32_t message_class,
                                                           belvok::ObjectRef* object, uint32_t,
                                                           IMessageHandler* handler) {
  return m_core.RegisterHandler(kind, message_class, handler, object);
}

oru::result_t BelvokMessageReceiver::UnregisterHandler(uint32_t message_class, IMessageHandler* handler) {
  return m_core.UnregisterHandler(message_class, handler);
}

oru::result_t BelvokMessageReceiver::ReadObjectProperty(belvok::ObjectRef* object, uint32_t, uint32_t* value) {
  return m_core.ReadObjectProperty(object, value);
}

}  // namespace ui_bridge
