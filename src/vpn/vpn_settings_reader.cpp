#include "vpn/vpn_settings_reader.h"

#include "core/public/service_manager.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace vpn {

VpnClientSettings ReadVpnClientSettings(oru::IServiceLocator* locator, const char* source, uint32_t line) {
  oru::objptr_t<IServiceManager> manager;
  oru::result_t rc = locator != nullptr ? locator->GetInterface(IServiceManager::iid, 0, manager.put_void())
                                        : oru::eUnexpected;
  if (rc >= 0 && !manager) rc = oru::eUnexpected;
  if (rc < 0) throw oru::CheckResultFailedException(source, line, rc);
  VpnClientSettings settings;
  const oru::anydescrptr_holder_t<> holder(&settings, &kVpnClientSettingsDescriptor, nullptr);
  rc = manager->GetServiceSettings(kVpnClientLogicServiceName, &holder);
  if (rc < 0) throw oru::CheckResultFailedException(source, line, rc);
  return settings;
}

}  // namespace vpn
