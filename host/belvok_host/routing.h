// Message routing of the older framework: a message sent to a target object
// goes to the receive callback of every finished receiver registered for the
// target and the message's class, on the calling thread, in registration
// order. A decider (kind 1) that answers negative or 1 ends the walk with
// that answer; otherwise the sender gets 0. Thread-safe; no lock is held
// while a callback runs, so callbacks may register, unregister and close.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"

namespace belvok_host {

class ChildObjects;

oru::result_t Deliver(ChildObjects& objects, belvok::ObjectRef* target, uint32_t message_class, uint32_t message_id,
                      belvok::ObjectRef* object, belvok::ObjectRef* context, belvok::ObjectRef* receive_point,
                      void* buffer, uint32_t* length);

}  // namespace belvok_host
