#include "oru_host/simulations/update_components.h"

#include <string>

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/registry/registry.h"

namespace oru_host {

namespace {

constexpr win32::DWORD kErrorFileNotFound = 2;
constexpr win32::REGSAM kReadWrite = 0x2001F;

std::u16string ValueName(uint32_t number) {
  const std::string text = std::to_string(number);
  return std::u16string(text.begin(), text.end());
}

oru::result_t FromError(win32::LSTATUS error) {
  return error == static_cast<win32::LSTATUS>(kErrorFileNotFound) ? oru::eNotFound
                                                                   : oru::windows::ResultFromWin32Error(error);
}

}  // namespace

oru::result_t SecureStorage::ReadValue(uint32_t number, oru::types::vector_t<uint8_t>* value) {
  if (value == nullptr) return oru::eInvalidArgument;
  win32::HKEY key = nullptr;
  if (const win32::LSTATUS opened = win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, m_key.c_str(), 0, win32::KEY_READ, &key);
      opened != 0) {
    return FromError(opened);
  }
  const std::u16string name = ValueName(number);
  win32::DWORD type = 0;
  win32::DWORD size = 0;
  win32::LSTATUS rc = win32::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  oru::types::vector_t<uint8_t> read;
  if (rc == 0) {
    try {
      read = oru::types::vector_t<uint8_t>(size);
    } catch (...) {
      win32::RegCloseKey(key);
      return oru::eOutOfMemory;
    }
    rc = win32::RegQueryValueExW(key, name.c_str(), nullptr, &type, read.data(), &size);
  }
  win32::RegCloseKey(key);
  if (rc != 0) return FromError(rc);
  if (type != win32::REG_BINARY) return oru::eNotFound;
  *value = std::move(read);
  return oru::sOk;
}

oru::result_t SecureStorage::WriteValue(uint32_t number, const oru::types::vector_t<uint8_t>& value) {
  win32::HKEY key = nullptr;
  if (const win32::LSTATUS made = win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0,
                                                         kReadWrite, nullptr, &key, nullptr);
      made != 0) {
    return FromError(made);
  }
  const std::u16string name = ValueName(number);
  const win32::LSTATUS rc = win32::RegSetValueExW(key, name.c_str(), 0, win32::REG_BINARY, value.data(),
                                                  static_cast<win32::DWORD>(value.size()));
  win32::RegCloseKey(key);
  return rc == 0 ? oru::sOk : FromError(rc);
}

oru::result_t RegisterUpdateComponents(ServiceLocator& locator, UpdateComponents& components) {
  if (const oru::result_t rc =
          locator.Register(ISecureStorage::iid, static_cast<ISecureStorage*>(&components.secure_storage));
      oru::Failed(rc)) {
    return rc;
  }
  if (const oru::result_t rc = RegisterRestartControl(locator, components.restart_control); oru::Failed(rc)) return rc;
  if (const oru::result_t rc = locator.Register(updates::IPatchManager::iid, &components.patch_manager);
      oru::Failed(rc)) {
    return rc;
  }
  if (const oru::result_t rc = locator.Register(updates::IHostModulesLockProvider::iid, &components.modules_lock);
      oru::Failed(rc)) {
    return rc;
  }
  if (const oru::result_t rc = locator.Register(updates::IFileSignatureVerifier::iid, &components.file_signatures);
      oru::Failed(rc)) {
    return rc;
  }
  if (const oru::result_t rc = locator.Register(updates::IInstallerLock::iid, &components.installer_lock);
      oru::Failed(rc)) {
    return rc;
  }
  if (const oru::result_t rc = locator.Register(ITaskManagerFacade::iid, &components.task_manager); oru::Failed(rc)) {
    return rc;
  }
  return locator.Register(IHostSwitches::iid, &components.switches);
}

oru::result_t HostSwitches::IsSet(const char* name, uint32_t length) {
  if (name == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  return m_set.count(std::string(name, length)) != 0 ? oru::sOk : oru::sFalse;
}

void HostSwitches::Set(const std::string& name, bool set) {
  std::lock_guard lock(m_mutex);
  if (set) {
    m_set.insert(name);
  } else {
    m_set.erase(name);
  }
}

}  // namespace oru_host
