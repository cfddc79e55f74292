// The module's part of a remote client's object in the older framework's
// tree (classes (9,19) and (9,2)): the creator registered for them makes a
// block whose first table holds the client's property access and message
// delivery; the framework routes its property operations and deliveries of
// that object here. Slots are binding towards the host.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"

namespace belvok {

// Reads property `id` into `buffer` of `size` bytes; *needed (when given)
// gets the property's width. 0x80000043 for a property the client does not
// have, 0x80000044 for a buffer narrower than the property.
inline constexpr uint32_t kClientOpGetProperty = 0;
using ClientGetPropertyOp = result_t (*)(void* client, uint32_t id, void* buffer, uint32_t size, uint32_t* needed);
// Writes property `id` from `size` bytes; the same answers.
inline constexpr uint32_t kClientOpSetProperty = 1;
using ClientSetPropertyOp = result_t (*)(void* client, uint32_t id, const void* buffer, uint32_t size);
// Delivers a message to the client's stored callback, with `object` (the
// framework object the client stands behind) first; 0 without a callback.
inline constexpr uint32_t kClientOpDeliver = 2;
using ClientDeliverOp = result_t (*)(void* client, ObjectRef* object, uint32_t message_class, uint32_t message_id,
                                     ObjectRef* send_point, ObjectRef* context, ObjectRef* receive_point,
                                     void* buffer, uint32_t* length);

// System slot of every framework object: property `id` into a buffer, with
// the short-buffer answer above.
inline constexpr uint32_t kOpReadPropertyInto = 63;
using ReadPropertyIntoOp = result_t (*)(SystemRef system, uint32_t id, void* buffer, uint32_t size,
                                        uint32_t* needed);

}  // namespace belvok
