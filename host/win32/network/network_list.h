// The Network List Manager's connectivity, over the system's routing
// netlink: the NLM_CONNECTIVITY flags of the machine and a sink told of
// every change.
//
// From the system: 0x20 (IPv4 local network) while an interface other than
// loopback is up with an IPv4 address, 0x200 the same for IPv6; 0x40 and
// 0x400 while there is a default route of that family as well. A netlink
// watcher (started with the first advised sink) recomputes the value after
// each address, link or route message. A test or host may set the value
// instead (SetNetworkConnectivity); each change of the set value is told to
// the sinks at once, on the setting thread.
//
// Creation takes the class context of CoCreateInstance; every context
// including the in-process server (bit 1) is accepted.
//
// Threading: every call is thread-safe; sinks are called without the
// layer's lock, on the watcher's or the setter's thread. Each call can be
// made to fail on demand (call_faults.h) as "CoCreateInstance",
// "GetConnectivity", "Advise" and "Unadvise"; its result is then the
// HRESULT of the injected Win32 error.
#pragma once

#include <cstdint>
#include <optional>

#include "win32/system/guid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr DWORD NLM_CONNECTIVITY_DISCONNECTED = 0;
inline constexpr DWORD NLM_CONNECTIVITY_IPV4_NOTRAFFIC = 0x1;
inline constexpr DWORD NLM_CONNECTIVITY_IPV6_NOTRAFFIC = 0x2;
inline constexpr DWORD NLM_CONNECTIVITY_IPV4_LOCALNETWORK = 0x20;
inline constexpr DWORD NLM_CONNECTIVITY_IPV4_INTERNET = 0x40;
inline constexpr DWORD NLM_CONNECTIVITY_IPV6_LOCALNETWORK = 0x200;
inline constexpr DWORD NLM_CONNECTIVITY_IPV6_INTERNET = 0x400;

struct INetworkListManagerEvents {
  virtual HRESULT ConnectivityChanged(DWORD connectivity) = 0;

 protected:
  ~INetworkListManagerEvents() = default;
};

class NetworkListManager;

HRESULT CreateNetworkListManager(DWORD context, NetworkListManager** manager) noexcept;
void ReleaseNetworkListManager(NetworkListManager* manager) noexcept;
HRESULT GetConnectivity(NetworkListManager* manager, DWORD* connectivity) noexcept;
// The sink must stay alive until Unadvise returns.
HRESULT Advise(NetworkListManager* manager, INetworkListManagerEvents* sink, DWORD* cookie) noexcept;
HRESULT Unadvise(NetworkListManager* manager, DWORD cookie) noexcept;

// The value reported instead of the system's; nullopt: the system's again.
void SetNetworkConnectivity(std::optional<DWORD> connectivity);

// What the system gives now (for the watcher and for tests).
DWORD SystemNetworkConnectivity() noexcept;

}  // namespace win32

#pragma GCC visibility pop
