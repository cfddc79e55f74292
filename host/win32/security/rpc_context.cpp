#include "win32/security/rpc_context.h"

#include <cstring>

#include "win32/system/call_faults.h"

namespace win32 {
namespace {

struct CallContext {
  bool active = false;
  DWORD client_pid = 0;
};

thread_local CallContext t_call;

}  // namespace

ScopedRpcCallContext::ScopedRpcCallContext(DWORD client_pid) noexcept
    : m_had_previous(t_call.active), m_previous(t_call.client_pid) {
  t_call.active = true;
  t_call.client_pid = client_pid;
}

ScopedRpcCallContext::~ScopedRpcCallContext() {
  t_call.active = m_had_previous;
  t_call.client_pid = m_previous;
}

RPC_STATUS RpcServerInqCallAttributesW(void* binding, void* attributes) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RpcServerInqCallAttributesW", &injected)) return static_cast<RPC_STATUS>(injected);
  if (binding != nullptr || attributes == nullptr) return RPC_S_INVALID_ARG;
  RPC_CALL_ATTRIBUTES_V2_W record;
  std::memcpy(&record, attributes, sizeof record);
  if (record.Version != 2) return RPC_S_INVALID_ARG;
  if (!t_call.active) return RPC_S_NO_CALL_ACTIVE;
  if ((record.Flags & RPC_QUERY_CLIENT_PID) != 0) {
    record.ClientPID = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(t_call.client_pid));
  }
  record.IsClientLocal = 1;
  std::memcpy(attributes, &record, sizeof record);
  return RPC_S_OK;
}

}  // namespace win32
