#include "updates/service_manager.h"

#include "runtime/exception.h"
#include "runtime/interface_helpers.h"

namespace {

constexpr const char* kSource = "service_manager";

template <class I>
oru::objptr_t<I> Require(oru::IServiceLocator* locator, uint32_t line) {
  I* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<I>(locator, &raw);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, line, rc);
  return oru::objptr_t<I>(raw);
}

}  // namespace

ServiceManager::ServiceManager(oru::IServiceLocator* locator) {
  m_manager = Require<IServiceManager>(locator, __LINE__);
  m_meta_info = Require<IMetaInfoProvider>(locator, __LINE__);
}

void ServiceManager::SetServiceSettings(const char16_t* service_name, const AutoUpdateSettings* settings) {
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::result_t rc = m_meta_info->GetMetaInfo(oru::SerObjTraits<AutoUpdateSettings>::eIID, &descriptor);
  if (rc >= 0 && descriptor == nullptr) rc = oru::eNotFound;
  if (rc >= 0) {
    // The manager copies what it keeps; the wrapper owns nothing.
    const oru::anydescrptr_holder_t<> wrapped(const_cast<AutoUpdateSettings*>(settings), descriptor, nullptr);
    rc = m_manager->SetServiceSettings(service_name, &wrapped);
  }
  if (rc < 0) {
    throw app_core::helpers::NamedObjectError(u"Can't set service settings", service_name, rc, kSource, __LINE__);
  }
}
