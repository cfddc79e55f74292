#include "win32/security/rpc_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "win32/system/call_faults.h"

namespace win32 {
namespace {

RPC_STATUS Query(DWORD* pid) {
  RPC_CALL_ATTRIBUTES_V2_W attributes{};
  attributes.Version = 2;
  attributes.Flags = RPC_QUERY_CLIENT_PID;
  const RPC_STATUS status = RpcServerInqCallAttributesW(nullptr, &attributes);
  *pid = static_cast<DWORD>(reinterpret_cast<uintptr_t>(attributes.ClientPID));
  return status;
}

TEST(RpcContextTest, NoCallOutsideAContext) {
  DWORD pid = 0;
  EXPECT_EQ(Query(&pid), RPC_S_NO_CALL_ACTIVE);
  EXPECT_EQ(pid, 0u);
}

TEST(RpcContextTest, TheClientPidOfTheCallingThreadsCall) {
  ScopedRpcCallContext outer(1234);
  DWORD pid = 0;
  ASSERT_EQ(Query(&pid), RPC_S_OK);
  EXPECT_EQ(pid, 1234u);
  {
    ScopedRpcCallContext inner(99);
    ASSERT_EQ(Query(&pid), RPC_S_OK);
    EXPECT_EQ(pid, 99u);
  }
  ASSERT_EQ(Query(&pid), RPC_S_OK);
  EXPECT_EQ(pid, 1234u);
  RPC_STATUS other = 0;
  std::thread([&] {
    DWORD p = 0;
    other = Query(&p);
  }).join();
  EXPECT_EQ(other, RPC_S_NO_CALL_ACTIVE);
}

TEST(RpcContextTest, ChecksTheRecordAndFailsOnDemand) {
  ScopedRpcCallContext call(1234);
  RPC_CALL_ATTRIBUTES_V2_W attributes{};
  attributes.Version = 3;
  EXPECT_EQ(RpcServerInqCallAttributesW(nullptr, &attributes), RPC_S_INVALID_ARG);
  attributes.Version = 2;
  int binding = 0;
  EXPECT_EQ(RpcServerInqCallAttributesW(&binding, &attributes), RPC_S_INVALID_ARG);
  ScopedCallFailure failure("RpcServerInqCallAttributesW", 5, 1);
  DWORD pid = 0;
  EXPECT_EQ(Query(&pid), 5);
}

}  // namespace
}  // namespace win32
