// The client object of remote clients as the older framework makes it for
// classes (9,19) and (9,2) (BelvokClientImpl): a zero-filled block from the
// parent's heap with the client's tables, keeping the five properties of a
// client (pid, client type, the 64-bit session, the message-receiver core
// and the message callback, the last two pointer-sized). Any other
// property answers 0x80000043; reading the session into fewer than eight
// bytes 0x80000044.
//
// Threading: the framework serialises the accesses of one object.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "ui_bridge/public/belvok_client_object.h"

namespace ui_bridge {

inline constexpr uint32_t kRemoteClientClass = 9;

struct BelvokClientImpl {
  const belvok::Operation* tables[3];
  uint32_t pid;
  uint32_t type;
  int64_t session;
  uintptr_t core;
  uintptr_t callback;
};
using BelvokRemoteClient = BelvokClientImpl;

// Null unless class_number is 9 or when the parent's heap gives no block.
void* CreateBelvokRemoteClient(void* context, belvok::ObjectRef* parent, uint32_t class_number);

}  // namespace ui_bridge
