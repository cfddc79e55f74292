// Asked of a storage node (IStorage) whose writes can be grouped: the writes
// the body makes through the node and the nodes below it are kept together,
// durable when RunAtomically answers, or none of them. Without it a caller
// keeps its values whole by its own means (a spare node, say).
#pragma once

#include "runtime/iobject.h"

namespace oru {

struct IAtomicStorage : IObject {
  static constexpr iid_t iid = 0x5A7E0C11;

  // Runs body(context) on the calling thread, other writers of the storage
  // waiting meanwhile. A failure it answers undoes its writes and is
  // answered; so is a failure to make them durable. The body throws nothing.
  virtual result_t RunAtomically(result_t (*body)(void* context), void* context) = 0;  // slot 3

 protected:
  ~IAtomicStorage() = default;
};

}  // namespace oru
