#include "ui_bridge/remote_client_factory.h"

#include "runtime/object_factory.h"
#include "runtime/trace_stream.h"

namespace ui_bridge {

oru::result_t RemoteClientFactory::Shutdown() {
  ORU_TRACE(tracer(), 700, << "Shutdown remote belvok client factory");
  m_accepting.exchange(0);
  std::lock_guard lock(m_lock);
  m_session = kInvalidSession;
  return oru::sOk;
}

int32_t RemoteClientFactory::session() const {
  std::lock_guard lock(m_lock);
  return m_session;
}

oru::result_t CreateRemoteClientFactoryFactory(oru::IServiceLocator* locator, oru::IObjectFactory** out) {
  return oru::MakeGenericObjectFactory<RemoteClientFactory>(locator, out);
}

}  // namespace ui_bridge
