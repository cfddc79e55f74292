#include "ui_bridge/belvok_remote_client.h"

#include "runtime/belvok_objects.h"

namespace ui_bridge {

void* CreateBelvokRemoteClient(void*, belvok::ObjectRef* parent, uint32_t class_number) {
  if (class_number != kRemoteClientClass) return nullptr;
  auto* client = static_cast<BelvokRemoteClient*>(bv_oru::AllocateFromParent(parent, sizeof(BelvokRemoteClient)));
  if (client == nullptr) return nullptr;
  for (auto& table : client->tables) table = bv_oru::PendingOperationTable();
  return client;
}

}  // namespace ui_bridge
