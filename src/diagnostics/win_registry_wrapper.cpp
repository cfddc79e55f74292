#include "diagnostics/win_registry_wrapper.h"

#include "runtime/boundary.h"
#include "runtime/exception.h"

namespace registry_monitor::detail {
namespace {

constexpr const char* kSource = "halcor_common/components/registry_monitor/source/win_registry_wrapper_impl";
constexpr const char* kContext = "regmon\t";

void ThrowIfFailed(::win32::LSTATUS status, uint32_t line, const char* expression) {
  if (status != 0) {
    throw windows_helpers::WindowsErrorException(kSource, line, static_cast<uint32_t>(status), expression);
  }
}

}  // namespace

oru::result_t WinRegistryWrapperImpl::OpenKey(::win32::HKEY root, const std::string& sub_key, ::win32::HKEY* key) {
  try {
    ::win32::HKEY regKey = nullptr;
    ThrowIfFailed(::win32::RegOpenKeyExA(root, sub_key.c_str(), 0, ::win32::KEY_NOTIFY, &regKey), __LINE__,
                  "::RegOpenKeyExA(hKey, subKey.c_str(), 0, (0x0010), &regKey)");
    *key = regKey;
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kContext);
  }
}

oru::result_t WinRegistryWrapperImpl::CreateKey(::win32::HKEY root, const std::string& sub_key, ::win32::HKEY* key) {
  try {
    ::win32::HKEY regKey = nullptr;
    ThrowIfFailed(::win32::RegCreateKeyExA(root, sub_key.c_str(), 0, nullptr, 0, ::win32::KEY_NOTIFY, nullptr,
                                           &regKey, nullptr),
                  __LINE__, "::RegCreateKeyExA(hKey, subKey.c_str(), 0, 0, 0, (0x0010), 0, &regKey, 0)");
    *key = regKey;
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kContext);
  }
}

oru::result_t WinRegistryWrapperImpl::NotifyChangeKeyValue(::win32::HKEY key, bool watch_subtree, uint32_t filter,
                                                           ::win32::HANDLE event) {
  try {
    ThrowIfFailed(::win32::RegNotifyChangeKeyValue(key, watch_subtree ? 1 : 0, filter, event, 1), __LINE__,
                  "::RegNotifyChangeKeyValue(hKey, watchSubtree ? 1 : 0, static_cast<DWORD>(notifyFilter), "
                  "event.GetHandle(), 1)");
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kContext);
  }
}

oru::result_t WinRegistryWrapperImpl::CloseKey(::win32::HKEY key) {
  try {
    ThrowIfFailed(::win32::RegCloseKey(key), __LINE__, "::RegCloseKey(hKey)");
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kContext);
  }
}

}  // namespace registry_monitor::detail
