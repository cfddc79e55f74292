// The call context of the remote-procedure call a thread is serving: the
// client's process id. The pipe transport sets it for the length of a call
// from the socket's peer credentials (SO_PEERCRED), never from what the peer
// says; RpcServerInqCallAttributesW reads it.
//
// Threading: the context is the calling thread's own.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using RPC_STATUS = LONG;
inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
inline constexpr RPC_STATUS RPC_S_NO_CALL_ACTIVE = 1725;
inline constexpr DWORD RPC_QUERY_CLIENT_PID = 0x10;

struct RPC_CALL_LOCAL_ADDRESS_V1;

struct UUID_RECORD {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

struct RPC_CALL_ATTRIBUTES_V2_W {
  unsigned int Version;  // 2
  DWORD Flags;
  DWORD ServerPrincipalNameBufferLength;
  char16_t* ServerPrincipalName;
  DWORD ClientPrincipalNameBufferLength;
  char16_t* ClientPrincipalName;
  DWORD AuthenticationLevel;
  DWORD AuthenticationService;
  BOOL NullSession;
  BOOL KernelModeCaller;
  DWORD ProtocolSequence;
  int IsClientLocal;
  HANDLE ClientPID;  // the process id, pointer-sized
  DWORD CallStatus;
  int CallType;
  RPC_CALL_LOCAL_ADDRESS_V1* CallLocalAddress;
  WORD OpNum;
  UUID_RECORD InterfaceUuid;
};

// The current call's attributes (`binding` must be null: the calling
// thread's call). 1725 outside a call; version 2 only (else 87); with
// RPC_QUERY_CLIENT_PID the client's pid in ClientPID. Can be made to fail on
// demand (call_faults.h), the injected error being the answer.
RPC_STATUS RpcServerInqCallAttributesW(void* binding, void* attributes) noexcept;

// Marks the calling thread as serving a call from `client_pid` while it lives;
// scopes nest, the inner one counting.
class ScopedRpcCallContext {
 public:
  explicit ScopedRpcCallContext(DWORD client_pid) noexcept;
  ~ScopedRpcCallContext();
  ScopedRpcCallContext(const ScopedRpcCallContext&) = delete;
  ScopedRpcCallContext& operator=(const ScopedRpcCallContext&) = delete;

 private:
  bool m_had_previous;
  DWORD m_previous;
};

}  // namespace win32

#pragma GCC visibility pop
