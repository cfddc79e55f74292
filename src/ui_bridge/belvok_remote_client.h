// The remote client of user-interface processes as the older framework makes
// it: a block from the parent's heap holding the client's three table
// pointers. The client's operations come with the remote-client component;
// until then every slot answers 0x80000043.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"

namespace ui_bridge {

inline constexpr uint32_t kRemoteClientClass = 9;

struct BelvokRemoteClient {
  const belvok::Operation* tables[3];
};

// Null unless class_number is 9 or when the parent's heap gives no block.
void* CreateBelvokRemoteClient(void* context, belvok::ObjectRef* parent, uint32_t class_number);

}  // namespace ui_bridge
