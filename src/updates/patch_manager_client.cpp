#include "updates/patch_manager_client.h"

#include <string>

#include "common/environment_variables.h"
#include "core/lifecycle/product_info.h"
#include "platform_utils/nt_service.h"
#include "platform_utils/windows_version.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_loader.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/library_loader.h"
#include "win32/registry/registry.h"
#include "win32/system/last_error.h"

namespace updates {

namespace {

constexpr const char* kSource = "include/zad_platform/common/patch_manager/patch_manager";
constexpr const char* kServiceSource = "include/zad_platform/common/patch_manager/installation_service_control";
constexpr const char* kContext = "PatchManager";
constexpr win32::REGSAM kKeyAccess = 0x2001F;
constexpr win32::DWORD kErrorModNotFound = 126;

oru::string8_t Narrow(const oru::string16_t& text) {
  oru::string8_t out;
  for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

bool EndsWithSeparator(const oru::string16_t& text) {
  if (text.empty()) return false;
  const char16_t last = text[text.size() - 1];
  return last == u'\\' || last == u'/';
}

}  // namespace

PatchManagerClient::PatchManagerClient(oru::IServiceLocator* locator)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  oru::objptr_t<oru::ITracer> host_tracer;
  if (oru::Succeeded(locator->GetInterface(oru::ITracer::iid, 0, host_tracer.put_void())) && host_tracer) {
    m_tracer.attach(oru::detail::CreatePrefixTracer(host_tracer.get(), "PatchManager"));
  }
  if (oru::Succeeded(locator->GetInterface(IPatchManager::iid, 0, m_manager.put_void())) && m_manager) return;
  m_manager.reset();
  CreateThroughModule();
}

PatchManagerClient::~PatchManagerClient() {
  m_manager.reset();
  if (m_module != nullptr) win32::FreeLibrary(m_module);
}

oru::string16_t PatchManagerClient::Expand(const char16_t* variable, const char16_t* folder) const {
  oru::string16_t text(u"%");
  text.append(variable);
  text.append(u"%");
  oru::string16_t expanded = environment::ExpandStringFromHolder(*this, text.c_str(), oru::string16_t());
  if (folder != nullptr) {
    if (!expanded.empty() && !EndsWithSeparator(expanded)) expanded.push_back(u'\\');
    expanded.append(folder);
  }
  return expanded;
}

PatchManagerSettings PatchManagerClient::MakeSettings() const {
  PatchManagerSettings settings;
  settings.patch_folders.push_back(
      {Narrow(platform::ProductInfo::GetInstance().record().short_identifier), Expand(u"BaseFolder", u"PATCH")});
  settings.data_folder = Expand(u"Data");
  const oru::string16_t type = Expand(u"ProductType");
  oru::string16_t settings_file(u"settings_");
  settings_file.append(type).append(u".kvdb");
  oru::string16_t storage_file(u"storage_");
  storage_file.append(type).append(u".kvdb");
  settings.settings_database = Expand(u"Data", settings_file.c_str());
  settings.storage_database = Expand(u"Data", storage_file.c_str());
  return settings;
}

void PatchManagerClient::CreateThroughModule() {
  if (m_module == nullptr) {
    // By its absolute path in the product folder: a bare name would be
    // searched for, and anything found first would run in the service.
    oru::string16_t path = Expand(u"ProductRoot", kUpdaterFacadeName);
    path.append(u".so");
    m_module = win32::LoadLibraryW(path.c_str());
    if (m_module == nullptr) {
      const win32::DWORD error = win32::GetLastError();
      throw oru::CheckResultFailedException(kSource, 60,
                                            oru::windows::ResultFromWin32Error(error != 0 ? error : kErrorModNotFound));
    }
  }
  oru::objptr_t<IPatchManagerCreator> creator;
  oru::CheckResult(oru::ModuleLoader::CallGetObjectFactory(m_module, m_locator.get(), IPatchManagerCreator::iid,
                                                           kPatchManagerFactoryClassId, creator.put_void()),
                   kSource, 66);
  const PatchManagerSettings settings = MakeSettings();
  oru::CheckResult(creator->CreatePatchManager(settings, m_manager.put()), kSource, 70);
  if (!m_manager) throw oru::CheckResultFailedException(kSource, 71, oru::eUnexpected);
}

std::vector<PatchRecord> PatchManagerClient::EnumDownloadedPatches() {
  std::vector<PatchRecord> patches;
  oru::CheckResult(m_manager->EnumDownloadedPatches(&patches), kSource, 90);
  return patches;
}

void PatchManagerClient::WriteDownloadedFlag(bool downloaded) {
  oru::string16_t key_path = platform::ProductInfo::GetInstance().GetDataKey();
  key_path.append(u"\\PatchManager");
  win32::HKEY key = nullptr;
  // Registry failures are not the step's: the trace still tells the value meant.
  if (win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, kKeyAccess, nullptr, &key,
                             nullptr) == 0) {
    const win32::DWORD value = downloaded ? 1 : 0;
    win32::RegSetValueExW(key, u"DownloadedPatchesExists", 0, win32::REG_DWORD,
                          reinterpret_cast<const win32::BYTE*>(&value), sizeof value);
    win32::RegCloseKey(key);
  }
  ORU_TRACE(m_tracer.get(), 700, << "\tStore downloaded patches exists - " << (downloaded ? "yes" : "no"));
}

void PatchManagerClient::PrepareInstallerService() {
  try {
    const oru::string16_t& service_name = platform::ProductInfo::GetInstance().record().patch_installer_name;
    nt_service::ServiceInfo service(service_name.c_str(), m_tracer.get());
    service.arguments = u"-r -install_patch";
    service.dependencies = u"RpcSs";
    if (!nt_service::IsServiceInstalled(service)) {
      const bool created = nt_service::CreateService(service);
      ORU_TRACE(m_tracer.get(), 700, << "Install service " << (created ? "succeeded" : "failed"));
      if (!created) throw oru::CheckFailedException(kServiceSource, 40, u"Install service failed");
    }
    const char16_t* boot_service = platform_utils::IsWindowsVersionAtLeast(10, 0) ? u"PlugPlay" : u"SENS";
    nt_service::ServiceInfo boot(boot_service, m_tracer.get());
    if (!nt_service::ChangeServiceDependencies(boot, service_name, true)) {
      throw oru::CheckFailedException(kServiceSource, 55, u"Change service dependencies failed");
    }
  } catch (...) {
    oru::ManageException(m_tracer.get(), kContext);
  }
}

void PatchManagerClient::InstallOnReboot() {
  try {
    const std::vector<PatchRecord> patches = EnumDownloadedPatches();
    const PatchManagerSettings settings = MakeSettings();
    for (const PatchRecord& patch : patches) {
      if (patch.reboot_install != kPatchInstallOnReboot) continue;
      InstallOnRebootRequest request;
      request.data_folder = settings.data_folder;
      request.patch_name = patch.name;
      request.patch_folder = Expand(u"BaseFolder", u"PATCH");
      request.settings_database = settings.settings_database;
      request.storage_database = settings.storage_database;
      const oru::result_t rc = m_manager->InstallOnReboot(request);
      ORU_TRACE(m_tracer.get(), 700,
                << "Install patch " << patch.name << " on reboot system rc = " << oru::detail::HexValue32(rc));
    }
  } catch (...) {
    oru::ManageException(m_tracer.get(), kContext);
  }
}

void PatchManagerClient::ProcessDownloadedPatches(oru::IServiceLocator* locator) noexcept {
  try {
    PatchManagerClient client(locator);
    client.WriteDownloadedFlag(!client.EnumDownloadedPatches().empty());
    bool for_reboot = false;
    for (const PatchRecord& patch : client.EnumDownloadedPatches()) {
      for_reboot = for_reboot || patch.reboot_install == kPatchInstallOnReboot;
    }
    if (!for_reboot) return;
    client.PrepareInstallerService();
    client.InstallOnReboot();
  } catch (...) {
    oru::ManageExceptionWithLocator(locator, kContext);
  }
}

}  // namespace updates
