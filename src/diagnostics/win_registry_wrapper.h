// The registry calls of the registry monitor, each failure traced and
// answered as a result code.
#pragma once

#include <string>

#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "win32/registry/registry.h"

namespace registry_monitor::detail {

// QueryInterface answers only id 0.
struct IWinRegistryWrapper : oru::IObject {
  virtual oru::result_t OpenKey(::win32::HKEY root, const std::string& sub_key, ::win32::HKEY* key) = 0;    // slot 3
  virtual oru::result_t CreateKey(::win32::HKEY root, const std::string& sub_key, ::win32::HKEY* key) = 0;  // slot 4
  virtual oru::result_t NotifyChangeKeyValue(::win32::HKEY key, bool watch_subtree, uint32_t filter,
                                             ::win32::HANDLE event) = 0;  // slot 5
  virtual oru::result_t CloseKey(::win32::HKEY key) = 0;                  // slot 6

 protected:
  ~IWinRegistryWrapper() = default;
};

class WinRegistryWrapperImpl final : public oru::LocatorObjectImpl<IWinRegistryWrapper> {
 public:
  explicit WinRegistryWrapperImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  oru::result_t OpenKey(::win32::HKEY root, const std::string& sub_key, ::win32::HKEY* key) override;
  oru::result_t CreateKey(::win32::HKEY root, const std::string& sub_key, ::win32::HKEY* key) override;
  oru::result_t NotifyChangeKeyValue(::win32::HKEY key, bool watch_subtree, uint32_t filter,
                                     ::win32::HANDLE event) override;
  oru::result_t CloseKey(::win32::HKEY key) override;
};

}  // namespace registry_monitor::detail
