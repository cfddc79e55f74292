// The Windows Runtime's network information as the library uses it: the two
// runtime modules, RoInitialize, the activation factory of
// "Windows.Networking.Connectivity.NetworkInformation", its Internet
// connection profile with the profile's connection cost, and the
// network-status-changed event.
//
// There is no such runtime here: the two module names load as built-ins and
// the connection cost is a process-wide host setting, Unrestricted (1) with
// a profile until a host or test sets another. Each change of the setting
// calls every added handler's Invoke on a thread of the process's pool
// (threads.h), which ends before SetConnectionCost returns.
//
// Threading: every call is thread-safe; handlers are called without the
// layer's lock. Each call can be made to fail on demand (call_faults.h) as
// "LoadLibraryW", "RoInitialize", "RoGetActivationFactory",
// "GetInternetConnectionProfile", "GetConnectionCost",
// "get_NetworkCostType", "get_Roaming", "get_OverDataLimit",
// "get_ApproachingDataLimit" and "add_NetworkStatusChanged"; its result is
// then the HRESULT of the injected Win32 error (null for LoadLibraryW).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/system/guid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr char16_t kWinRtModule[] = u"api-ms-win-core-winrt-l1-1-0.dll";
inline constexpr char16_t kWinRtStringModule[] = u"api-ms-win-core-winrt-string-l1-1-0.dll";
inline constexpr char16_t kNetworkInformationClass[] = u"Windows.Networking.Connectivity.NetworkInformation";

inline constexpr uint32_t RO_INIT_MULTITHREADED = 1;

// NetworkCostType.
inline constexpr uint32_t kNetworkCostUnknown = 0;
inline constexpr uint32_t kNetworkCostUnrestricted = 1;
inline constexpr uint32_t kNetworkCostFixed = 2;
inline constexpr uint32_t kNetworkCostVariable = 3;

// The cost of the Internet connection profile as the setting holds it.
struct ConnectionCostSetting {
  bool hasProfile = true;  // false: no Internet connection profile
  uint32_t networkCostType = kNetworkCostUnrestricted;
  bool roaming = false;
  bool overDataLimit = false;
  bool approachingDataLimit = false;
};

// A built-in runtime module by its bare name (case ignored): a handle that
// stays valid for the process; null with error 126 for any other name.
HMODULE LoadRuntimeModule(const char16_t* name) noexcept;

HRESULT RoInitialize(uint32_t type) noexcept;
void RoUninitialize() noexcept;

// The handler of NetworkStatusChanged (reference counted by its owner; the
// layer holds one reference while it is added).
struct INetworkStatusChangedEventHandler {
  virtual uint32_t AddRef() noexcept = 0;
  virtual uint32_t Release() noexcept = 0;
  virtual HRESULT Invoke() noexcept = 0;

 protected:
  ~INetworkStatusChangedEventHandler() = default;
};

// The cost read from a profile, fixed when the profile gave it.
class ConnectionCost;
class ConnectionProfile;
class NetworkInformationStatics;

// The factory of `class_id` (only kNetworkInformationClass is known:
// 0x80040154 otherwise); process-wide, never freed.
HRESULT RoGetActivationFactory(const char16_t* class_id, NetworkInformationStatics** factory) noexcept;

// *profile null with S_OK when there is no Internet connection profile.
HRESULT GetInternetConnectionProfile(NetworkInformationStatics* statics, ConnectionProfile** profile) noexcept;
void ReleaseConnectionProfile(ConnectionProfile* profile) noexcept;
HRESULT GetConnectionCost(ConnectionProfile* profile, ConnectionCost** cost) noexcept;
void ReleaseConnectionCost(ConnectionCost* cost) noexcept;
HRESULT get_NetworkCostType(ConnectionCost* cost, uint32_t* type) noexcept;
HRESULT get_Roaming(ConnectionCost* cost, bool* value) noexcept;
HRESULT get_OverDataLimit(ConnectionCost* cost, bool* value) noexcept;
HRESULT get_ApproachingDataLimit(ConnectionCost* cost, bool* value) noexcept;

HRESULT add_NetworkStatusChanged(NetworkInformationStatics* statics, INetworkStatusChangedEventHandler* handler,
                                 int64_t* token) noexcept;
HRESULT remove_NetworkStatusChanged(NetworkInformationStatics* statics, int64_t token) noexcept;

// The host setting. A change calls every added handler's Invoke on a pool
// thread and returns when they have all returned.
void SetConnectionCost(const ConnectionCostSetting& cost);
ConnectionCostSetting CurrentConnectionCost();
// Handlers added now (for tests).
size_t NetworkStatusChangedHandlerCount() noexcept;

}  // namespace win32

#pragma GCC visibility pop
