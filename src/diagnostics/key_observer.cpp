#include "diagnostics/key_observer.h"

#include <exception>
#include <map>

#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace registry_monitor::detail::key_observer {
namespace {

constexpr const char* kSource = "halcor_common/components/registry_monitor/source/registry_observer";

[[noreturn]] void FailCheck(uint32_t line, const std::string& message = std::string()) {
  throw oru::CheckFailedException(kSource, line, oru::text::Cast<oru::string16_t>(message.c_str()));
}

void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

const std::map<std::string, ::win32::HKEY>& RootKeys() {
  static const std::map<std::string, ::win32::HKEY> roots = {
      {"HKEY_LOCAL_MACHINE", ::win32::HKEY_LOCAL_MACHINE}, {"HKLM", ::win32::HKEY_LOCAL_MACHINE},
      {"HKEY_CURRENT_USER", ::win32::HKEY_CURRENT_USER},   {"HKCU", ::win32::HKEY_CURRENT_USER},
      {"HKEY_USERS", ::win32::HKEY_USERS},                 {"HKU", ::win32::HKEY_USERS},
      {"HKEY_CLASSES_ROOT", ::win32::HKEY_CLASSES_ROOT},   {"HKCR", ::win32::HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_CONFIG", ::win32::HKEY_CURRENT_CONFIG}, {"HKCC", ::win32::HKEY_CURRENT_CONFIG},
  };
  return roots;
}

bool KeyMissing(oru::result_t rc) {
  return rc == static_cast<oru::result_t>(0x8000004C) || rc == static_cast<oru::result_t>(0x80010102) ||
         rc == static_cast<oru::result_t>(0x80010103);
}

}  // namespace

::win32::HKEY GetRootKey(const std::string& path) noexcept {
  try {
    const auto& roots = RootKeys();
    auto found = roots.find(path.substr(0, path.find('\\')));
    return found != roots.end() ? found->second : nullptr;
  } catch (...) {
    return nullptr;
  }
}

std::string GetSubKey(const std::string& path) {
  const size_t at = path.find('\\');
  return at == std::string::npos ? std::string() : path.substr(at + 1);
}

RegistryKeyObserver::RegistryKeyObserver(const RegistryObserverParams& params, IWinRegistryWrapper* wrapper)
    : m_params(params), m_wrapper(oru::objptr_t<IWinRegistryWrapper>::share(wrapper)) {
  if (m_params.path.empty() || !m_params.callback || m_params.notifyFlags == 0 ||
      GetRootKey(m_params.path) == nullptr) {
    FailCheck(__LINE__);
  }
}

RegistryKeyObserver::~RegistryKeyObserver() {
  if (m_key != nullptr) m_wrapper->CloseKey(m_key);
}

void RegistryKeyObserver::Initialize() { OpenKeyHandle(GetRootKey(m_params.path)); }

void RegistryKeyObserver::OpenKeyHandle(::win32::HKEY root) {
  ConstructRegKey(root, GetSubKey(m_params.path));
  if (m_key == nullptr) FailCheck(__LINE__);
}

void RegistryKeyObserver::TurnOnNotification(::win32::HANDLE event) {
  if (m_key == nullptr) FailCheck(__LINE__, "registry_monitor::detail::key_observer::RegistryKeyObserver::TurnOnNotification");
  bool watch_subtree = true;
  uint32_t filter = 0;
  GetNotifyParameters(&watch_subtree, &filter);
  CheckResult(m_wrapper->NotifyChangeKeyValue(m_key, watch_subtree, filter, event), __LINE__);
  m_notificationOn = true;
}

void RegistryKeyObserver::ExecuteCallback() { m_params.callback(); }

void RegistryKeyObserver::GetNotifyParameters(bool* watch_subtree, uint32_t* filter) const {
  *watch_subtree = (m_params.notifyFlags & kNotifySubtree) != 0;
  if ((m_params.notifyFlags & kNotifyNameChanges) != 0) *filter |= ::win32::REG_NOTIFY_CHANGE_NAME;
  if ((m_params.notifyFlags & kNotifyValueChanges) != 0) *filter |= ::win32::REG_NOTIFY_CHANGE_LAST_SET;
}

void OpenKeyObserver::ConstructRegKey(::win32::HKEY root, const std::string& sub_key) {
  CheckResult(m_wrapper->OpenKey(root, sub_key, &m_key), __LINE__);
}

void CreateKeyObserver::ConstructRegKey(::win32::HKEY root, const std::string& sub_key) {
  CheckResult(m_wrapper->CreateKey(root, sub_key, &m_key), __LINE__);
}

void NonExistentKeyObserver::ConstructRegKey(::win32::HKEY root, const std::string& sub_key) {
  m_key = nullptr;
  m_keyExists = false;
  std::string working = sub_key;
  const std::string message = std::string("registry_monitor::detail::key_observer::NonExistentKeyObserver::ConstructRegKey") +
                              " Can`t find existing registry path for " + sub_key;
  ::win32::HKEY opened = nullptr;
  for (;;) {
    const oru::result_t rc = m_wrapper->OpenKey(root, working, &opened);
    if (rc == 0) break;
    if (!KeyMissing(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    const size_t at = working.rfind('\\');
    if (at == std::string::npos) FailCheck(__LINE__, message);
    working.resize(at);
  }
  m_keyExists = working == sub_key;
  m_key = opened;
}

bool NonExistentKeyObserver::ReopenKey(::win32::HKEY root) {
  try {
    m_wrapper->CloseKey(m_key);
    m_key = nullptr;
    OpenKeyHandle(root);
    m_notificationOn = false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void NonExistentKeyObserver::ExecuteCallback() {
  const ::win32::HKEY root = GetRootKey(m_params.path);
  if (!m_keyExists) {
    if (!ReopenKey(root) || !m_keyExists) return;
    m_params.callback();
    return;
  }
  ::win32::HKEY probe = nullptr;
  const oru::result_t rc = m_wrapper->OpenKey(root, GetSubKey(m_params.path), &probe);
  if (oru::Failed(rc)) ReopenKey(root);  // removed: an ancestor is watched again
  if (probe != nullptr) CheckResult(m_wrapper->CloseKey(probe), __LINE__);
  m_params.callback();
}

void NonExistentKeyObserver::GetNotifyParameters(bool* watch_subtree, uint32_t* filter) const {
  if (!m_keyExists) {
    *watch_subtree = true;
    *filter = ::win32::REG_NOTIFY_CHANGE_NAME;
    return;
  }
  RegistryKeyObserver::GetNotifyParameters(watch_subtree, filter);
}

}  // namespace registry_monitor::detail::key_observer
