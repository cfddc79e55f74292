// What the registry monitor watches for one observer: the observed key (or,
// for a key that does not exist yet, its nearest existing ancestor) and the
// one-shot change notification on it.
//
// Threading: used by the monitoring thread only, once constructed.
#pragma once

#include <string>

#include "diagnostics/public/registry_monitor.h"
#include "diagnostics/win_registry_wrapper.h"
#include "runtime/objptr.h"

namespace registry_monitor::detail::key_observer {

class IKeyObserver {
 public:
  virtual ~IKeyObserver() = default;
  virtual void Initialize() = 0;
  virtual const std::string& GetPath() const = 0;
  virtual bool IsNotificationOn() const = 0;
  virtual void TurnOnNotification(::win32::HANDLE event) = 0;
  virtual void ExecuteCallback() = 0;
  virtual void ConstructRegKey(::win32::HKEY root, const std::string& sub_key) = 0;
  virtual void GetNotifyParameters(bool* watch_subtree, uint32_t* filter) const = 0;
};

// The root key named before the path's first backslash (exact names), or
// null.
::win32::HKEY GetRootKey(const std::string& path) noexcept;
// The text after the first backslash, "" without one.
std::string GetSubKey(const std::string& path);

class RegistryKeyObserver : public IKeyObserver {
 public:
  RegistryKeyObserver(const RegistryObserverParams& params, IWinRegistryWrapper* wrapper);
  ~RegistryKeyObserver() override;
  RegistryKeyObserver(const RegistryKeyObserver&) = delete;
  RegistryKeyObserver& operator=(const RegistryKeyObserver&) = delete;

  void Initialize() override;
  const std::string& GetPath() const override { return m_params.path; }
  bool IsNotificationOn() const override { return m_notificationOn && m_key != nullptr; }
  void TurnOnNotification(::win32::HANDLE event) override;
  void ExecuteCallback() override;
  void GetNotifyParameters(bool* watch_subtree, uint32_t* filter) const override;

 protected:
  void OpenKeyHandle(::win32::HKEY root);

  RegistryObserverParams m_params;
  oru::objptr_t<IWinRegistryWrapper> m_wrapper;
  ::win32::HKEY m_key = nullptr;
  bool m_notificationOn = false;
};

class OpenKeyObserver final : public RegistryKeyObserver {
 public:
  using RegistryKeyObserver::RegistryKeyObserver;
  void ConstructRegKey(::win32::HKEY root, const std::string& sub_key) override;
};

class CreateKeyObserver final : public RegistryKeyObserver {
 public:
  using RegistryKeyObserver::RegistryKeyObserver;
  void ConstructRegKey(::win32::HKEY root, const std::string& sub_key) override;
};

// Watches the nearest existing ancestor (names of its whole subtree) until
// the key appears, then the key itself with the caller's flags, and goes back
// to an ancestor when the key is removed.
class NonExistentKeyObserver final : public RegistryKeyObserver {
 public:
  using RegistryKeyObserver::RegistryKeyObserver;
  void ConstructRegKey(::win32::HKEY root, const std::string& sub_key) override;
  void ExecuteCallback() override;
  void GetNotifyParameters(bool* watch_subtree, uint32_t* filter) const override;

 private:
  bool ReopenKey(::win32::HKEY root);

  bool m_keyExists = false;
};

}  // namespace registry_monitor::detail::key_observer
