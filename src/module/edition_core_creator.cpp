#include "module/edition_core_creator.h"

#include "runtime/belvok_objects.h"

namespace module_entry {

void* CreateEditionBlCore(void*, belvok::ObjectRef* parent, uint32_t class_number) {
  if (class_number != kEditionCoreClass) return nullptr;
  auto* core = static_cast<PendingEditionCore*>(bv_oru::AllocateFromParent(parent, sizeof(PendingEditionCore)));
  if (core == nullptr) return nullptr;
  for (auto& table : core->tables) table = bv_oru::PendingOperationTable();
  return core;
}

}  // namespace module_entry
