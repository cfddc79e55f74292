/*
 * Passes the older framework's create call on to the edition core's Create and refuses other class
 * numbers with null.
 */
#include "module/edition_core_creator.h"

#include "product/edition_core.h"

namespace module_entry {

void* CreateEditionBlCore(void*, belvok::ObjectRef* parent, uint32_t class_number) {
  if (class_number != kEditionCoreClass) return nullptr;
  return bl_lib::VantBlCore::Create(parent);
}

}  // namespace module_entry
