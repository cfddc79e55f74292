/*
 * Moves whole VpnClientSettings records between a caller and the service manager, under the one
 * name kVpnClientLogicServiceName. Both functions look the manager up through the locator on each
 * call, wrap the record with its descriptor, and turn a failing result into an exception that
 * carries the caller's source and line.
 */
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
  // A lookup that reports success but leaves the pointer empty counts as a failure; otherwise the
  // call through manager below would go through null.
  if (rc >= 0 && !manager) rc = oru::eUnexpected;
  if (rc < 0) throw oru::CheckResultFailedException(source, line, rc);
  VpnClientSettings settings;
  const oru::anydescrptr_holder_t<> holder(&settings, &kVpnClientSettingsDescriptor, nullptr);
  rc = manager->GetServiceSettings(kVpnClientLogicServiceName, &holder);
  if (rc < 0) {
    throw app_core::helpers::NamedObjectError(u"Can't get service settings", kVpnClientLogicServiceName, rc, source,
                                              line);
  }
  return settings;
}

void WriteVpnClientSettings(oru::IServiceLocator* locator, const VpnClientSettings& settings, const char* source,
                            uint32_t line) {
  oru::objptr_t<IServiceManager> manager;
  oru::result_t rc = locator != nullptr ? locator->GetInterface(IServiceManager::iid, 0, manager.put_void())
                                        : oru::eUnexpected;
  if (rc >= 0 && !manager) rc = oru::eUnexpected;
  if (rc >= 0) {
    // The store only reads the record.
    const oru::anydescrptr_holder_t<> holder(const_cast<VpnClientSettings*>(&settings), &kVpnClientSettingsDescriptor,
                                             nullptr);
    rc = manager->SetServiceSettings(kVpnClientLogicServiceName, &holder);
  }
  // Unlike in the read, a failed lookup and a failed store both end here, so a null locator is
  // also reported as a named-object error, with eUnexpected.
  if (rc < 0) {
    throw app_core::helpers::NamedObjectError(u"Can't set service settings", kVpnClientLogicServiceName, rc, source,
                                              line);
  }
}

}  // namespace vpn
