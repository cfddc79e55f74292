/*
 * Walks the registrations that Route gives for a target and class, calling each receiver's
 * callback between Enter and Leave.
 */
#include "belvok_host/routing.h"

#include "belvok_host/belvok_objects.h"
#include "runtime/result.h"

namespace belvok_host {

oru::result_t Deliver(ChildObjects& objects, belvok::ObjectRef* target, uint32_t message_class, uint32_t message_id,
                      belvok::ObjectRef* object, belvok::ObjectRef* context, belvok::ObjectRef* receive_point,
                      void* buffer, uint32_t* length) {
  for (const auto& registration : objects.Route(target, message_class)) {
    uint32_t kind = belvok::kMessageListener;
    const belvok::ReceiveCallback callback = objects.Enter(*registration, &kind);
    // Without a callback the receiver is skipped, and Leave is not called for it.
    if (callback == nullptr) continue;
    // Pairs Leave with each successful Enter, also when a decider ends the walk or a callback
    // throws.
    struct Leave {
      ChildObjects& objects;
      const ChildObjects::Registration& registration;
      ~Leave() { objects.Leave(registration); }
    } leave{objects, *registration};
    const oru::result_t answer = callback(registration->object, message_class, message_id, object, context,
                                          receive_point, buffer, length);
    if (kind == belvok::kMessageDecider && (oru::Failed(answer) || answer == oru::sFalse)) return answer;
  }
  return oru::sOk;
}

}  // namespace belvok_host
