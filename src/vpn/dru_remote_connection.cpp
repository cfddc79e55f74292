#include "vpn/dru_remote_connection.h"

#include <vector>

#include "common/local_machine_registry.h"
#include "platform_utils/meta_module_registrar.h"
#include "platform_utils/remote_services.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace vpn {

namespace {

constexpr const char* kSource = "bl_vant/logic/vpn_client/dru_remote_connection";
constexpr const char16_t* kMetaInfoModule = u"product_metainfo.dll";
constexpr oru::iid_t kRemoteServiceLocatorIid = 0x84B5BC07;
constexpr oru::clsid_t kRemoteServiceLocatorClassId = 0x0C514E55;
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

// The administrators-only authorization GUID; empty when it is not there.
oru::string16_t ReadAuthorizationGuid() {
  win32::RegistryKeyHolder key;
  if (win32::OpenLocalMachineKey(key, kDruAuthorizationKey, win32::KEY_QUERY_VALUE) < 0) return {};
  win32::DWORD error = 0;
  oru::string16_t text;
  win32::QueryRegistryString(&error, key, kDruAuthorizationValue, &text);
  // The registry text form: 38 characters with braces.
  if (error != 0 || text.size() != 38 || text[0] != u'{' || text[37] != u'}') return {};
  return text;
}

oru::string16_t Joined(const oru::string16_t& folder, const char16_t* name) {
  oru::string16_t path(folder);
  if (!path.empty() && path[path.size() - 1] != u'\\' && path[path.size() - 1] != u'/') path.push_back(u'\\');
  path.append(name);
  return path;
}

class LibrariesConnection final : public DruRemoteConnection {
 public:
  LibrariesConnection(oru::IServiceLocator* locator, const BaseProductInfo& info)
      : m_authorization(ReadAuthorizationGuid()) {
    if (m_authorization.empty()) throw oru::CheckResultFailedException(kSource, 40, kNotFound);
    m_services = std::make_unique<platform_utils::RemoteServices>(locator, info.installPath, m_authorization.c_str(),
                                                                   info.productGuid.c_str());
    const oru::string16_t module = Joined(info.installPath, kMetaInfoModule);
    m_registrar.AddModule(locator, module.c_str(), {0x7BDF9A39, 0xF3F0523F}, {0xC066A74D, 0xB0A7B2BD});
  }

  bool IsAlive() noexcept override { return m_services->RefreshConnection(); }

  oru::objptr_t<oru::IServiceLocator> ServiceLocator() override {
    oru::objptr_t<oru::IServiceLocator> remote = m_services->GetLoaderServiceLocator();
    if (!remote) throw oru::CheckResultFailedException(kSource, 60, oru::eUnexpected);
    oru::objptr_t<oru::IServiceLocator> locator;
    if (remote->GetInterface(kRemoteServiceLocatorIid, kRemoteServiceLocatorClassId, locator.put_void()) >= 0 &&
        locator) {
      return locator;
    }
    return remote;
  }

 private:
  oru::string16_t m_authorization;  // kept for the remote library; never traced
  std::unique_ptr<platform_utils::RemoteServices> m_services;
  platform_utils::OruMetaModuleRegistrar m_registrar;
};

}  // namespace

std::unique_ptr<DruRemoteConnection> OpenDruRemoteConnection(oru::IServiceLocator* locator,
                                                             const BaseProductInfo& info) {
  return std::make_unique<LibrariesConnection>(locator, info);
}

}  // namespace vpn
