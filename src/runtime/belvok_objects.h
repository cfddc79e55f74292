// Helpers for objects the module gives to the older framework.
#pragma once

#include <cstddef>
#include <cstring>

#include "runtime/belvok_abi.h"

namespace bv_oru {

// A table whose every slot answers 0x80000043: the tables of objects whose
// operations arrive with their components.
const belvok::Operation* PendingOperationTable() noexcept;

// A zero-filled block of `size` bytes from the parent's heap (system
// operation 52), null when it gives none.
void* AllocateFromParent(belvok::ObjectRef* parent, uint32_t size) noexcept;

}  // namespace bv_oru
