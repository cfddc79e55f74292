// A logic's optional interface, fetched once per slot through its context.
// A slot is one pointer-sized word: all ones until asked, then the interface
// (holding one reference, which the slot's owner releases) or null when none
// was to be had; a null answer is kept, so a missing interface is not asked
// for again.
//
// Threading: any number of threads may ask at once. Each asks on its own and
// publishes with one compare-exchange from all ones; a thread that loses
// releases its own reference and returns the winner's.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/service_context.h"
#include "runtime/iobject.h"

namespace bl {

inline constexpr uintptr_t kSlotNotAsked = ~uintptr_t{0};

// The slot's interface (borrowed: the slot keeps the reference), asked for
// `iid` through the context's optional lookup when the slot was not asked yet.
oru::IObject* GetOptionalInterfaceLazy(ServiceContext& context, std::atomic<uintptr_t>& slot, oru::iid_t iid);

}  // namespace bl

namespace oru {

// The same operation under the name other subsystems use.
struct LazyObjectPtr {
  static IObject* GetOrCreate(bl::ServiceContext& context, std::atomic<uintptr_t>& slot, iid_t iid) {
    return bl::GetOptionalInterfaceLazy(context, slot, iid);
  }
};

}  // namespace oru
