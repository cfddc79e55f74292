// RunGrouped: the writes a body makes through a storage node as one change
// where the node can group them (IAtomicStorage): durable together when it
// answers, or none of them. Over a node that cannot, the body just runs.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "runtime/iatomic_storage.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru {

// `body` returns a result_t; a failure it answers undoes its writes and is
// answered. What it throws undoes them too and is thrown on after the group.
template <class Body>
result_t RunGrouped(IStorage* node, Body&& body) {
  void* grouping = nullptr;
  if (node == nullptr || node->QueryInterface(IAtomicStorage::iid, &grouping) < 0 || grouping == nullptr) {
    return std::forward<Body>(body)();
  }
  objptr_t<IAtomicStorage> atomic;
  atomic.attach(static_cast<IAtomicStorage*>(grouping));
  struct Call {
    std::remove_reference_t<Body>* body;
    std::exception_ptr failure;
  } call{&body, {}};
  const result_t rc = atomic->RunAtomically(
      [](void* context) -> result_t {
        auto* running = static_cast<Call*>(context);
        try {
          return (*running->body)();
        } catch (...) {
          running->failure = std::current_exception();
          return eUnexpected;
        }
      },
      &call);
  if (call.failure) std::rethrow_exception(call.failure);
  return rc;
}

}  // namespace oru
