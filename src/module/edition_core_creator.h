// The creator the older framework calls for the business-logic core (class
// 43): a zero-filled block from the parent's heap with the edition core's
// five table pointers. The core object itself arrives with the core; until
// then its slots answer 0x80000043.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"

namespace module_entry {

inline constexpr uint32_t kEditionCoreClass = 43;

struct PendingEditionCore {
  const belvok::Operation* tables[5];
};

// Null unless class_number is 43 or when the parent's heap gives no block.
void* CreateEditionBlCore(void* context, belvok::ObjectRef* parent, uint32_t class_number);

}  // namespace module_entry
