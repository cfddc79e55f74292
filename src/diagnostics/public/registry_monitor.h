// The registry monitor: watches registry keys on a thread of its own and runs
// a caller's callback after each change of a watched key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/iobject.h"

namespace registry_monitor {

inline constexpr oru::clsid_t kRegistryMonitorFactoryClassId = 0xADB8AF51;

// Bits of RegistryObserverParams::notifyFlags.
inline constexpr uint32_t kNotifyNameChanges = 0x2;
inline constexpr uint32_t kNotifyValueChanges = 0x4;
inline constexpr uint32_t kNotifySubtree = 0x8;

enum class KeyOperationMode : uint32_t {
  Create = 0,       // the key is created when missing
  Open = 1,         // the key must exist
  NonExistent = 2,  // the key may not exist yet
};

struct RegistryObserverParams {
  // A root name ("HKLM", "HKEY_LOCAL_MACHINE", ...), a backslash, the sub-key.
  std::string path;
  // Runs on the monitoring thread after each change.
  std::function<void()> callback;
  uint32_t notifyFlags = 0;
  KeyOperationMode keyOperationMode = KeyOperationMode::Create;
};

struct IRegistryMonitor : oru::IObject {
  static constexpr oru::iid_t iid = 0xFBBA7C9B;

  virtual oru::result_t Shutdown() = 0;  // slot 3
  // `observer_id` may be null.
  virtual oru::result_t AddObserver(const RegistryObserverParams& params, uint32_t* observer_id) = 0;  // slot 4
  // Returns once the monitoring thread no longer uses the observer.
  virtual oru::result_t DeleteObserverAndWait(const uint32_t* observer_id) = 0;  // slot 5

 protected:
  ~IRegistryMonitor() = default;
};

struct IRegistryMonitorFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xAEB4490A;

  virtual oru::result_t CreateRegistryMonitor(IRegistryMonitor** out) = 0;  // slot 3

 protected:
  ~IRegistryMonitorFactory() = default;
};

}  // namespace registry_monitor
