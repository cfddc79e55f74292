// The creator the older framework calls for the business-logic core (class
// 43): the edition's core (core/edition_core.h) in a block of the parent's
// heap.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"

namespace module_entry {

inline constexpr uint32_t kEditionCoreClass = 43;

// Null unless class_number is 43, when the parent's heap gives no block, or
// when the core cannot be constructed (no host locator or tracer); the
// block is given back then.
void* CreateEditionBlCore(void* context, belvok::ObjectRef* parent, uint32_t class_number);

}  // namespace module_entry
