// The older framework's per-object system operations that message receivers
// need, and the receive callback a receiver is given. Fixed towards the
// framework's host like the rest of runtime/belvok_abi.h: every operation
// gets the address of the object's system-table pointer first, then its own
// arguments; results are 0 on success, negative on failure.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"

class cSerializable;

namespace belvok {

// System-table slots.
inline constexpr uint32_t kOpCreateChild = 19;
inline constexpr uint32_t kOpFinishCreation = 20;
inline constexpr uint32_t kOpClose = 23;
inline constexpr uint32_t kOpRegisterMessageClass = 29;
inline constexpr uint32_t kOpUnregisterMessageClass = 30;
// On the root the pointer properties are its host interfaces
// (kOpGetHostInterface is the same slot).
inline constexpr uint32_t kOpGetPointerProperty = 62;
inline constexpr uint32_t kOpSetPointerProperty = 64;

// Slot 3: copies the property `id` into `buffer` of `size` bytes; negative
// when the object has no such property or it is not of that size.
inline constexpr uint32_t kOpReadSizedProperty = 3;
using ReadSizedPropertyOp = result_t (*)(SystemRef system, uint32_t id, void* buffer, uint32_t size);

// Slot 4: the 32-bit property `id` (0 when unset).
inline constexpr uint32_t kOpReadUint32Property = 4;
using ReadUint32PropertyOp = uint32_t (*)(SystemRef system, uint32_t id);

// What kOpCreateChild makes for this interface number.
inline constexpr uint32_t kInterfaceMessageReceiver = 9;
// A string object: a child whose pointer property kPropertyStringObjectText
// names the cStringObj it stands for (the maker keeps the string).
inline constexpr uint32_t kInterfaceStringObject = 100;
inline constexpr uint32_t kPropertyStringObjectText = 0x2C000100;

// The property of a receiver that holds its receive callback.
inline constexpr uint32_t kPropertyReceiveCallback = 0x21F01000;

// Handler kinds of kOpRegisterMessageClass: a listener's answer is ignored,
// a decider's negative answer or 1 ends the delivery with that answer.
inline constexpr uint32_t kMessageListener = 0;
inline constexpr uint32_t kMessageDecider = 1;

// Slot 19: *out = a new child of `parent` (not yet finished); null and
// 0x80000043 for an interface the host cannot make. The two trailing words
// are 0.
using CreateChildOp = result_t (*)(SystemRef system, ObjectRef* parent, ObjectRef** out, uint32_t interface,
                                   uint32_t reserved1, uint32_t reserved2);
// Slot 20: the object is complete; a receiver gets messages only afterwards.
using FinishCreationOp = result_t (*)(SystemRef system);
// Slot 23: unregisters the object's message classes, waits for its callbacks
// running on other threads and frees it; the reference is dead afterwards.
using CloseOp = result_t (*)(SystemRef system);
// Slot 29: the receiver wants messages of `message_class` sent to `target`;
// the four trailing words are 0.
using RegisterMessageClassOp = result_t (*)(SystemRef system, uint32_t message_class, uint32_t kind,
                                            ObjectRef* target, uint32_t reserved1, uint32_t reserved2,
                                            uint32_t reserved3, uint32_t reserved4);
// Slot 30: ends such a registration; on the root every receiver's.
// 0x8000004C when there is none.
using UnregisterMessageClassOp = result_t (*)(SystemRef system, uint32_t message_class, ObjectRef* target);
// Slot 62: the pointer property `id`, no reference added; null when unset.
using GetPointerPropertyOp = void* (*)(SystemRef system, uint32_t id);
// Slot 64: sets the pointer property `id` (null removes it); not owned.
using SetPointerPropertyOp = result_t (*)(SystemRef system, uint32_t id, void* value);

// The receive callback (property kPropertyReceiveCallback), called on the
// delivering thread with the receiver and the message.
using ReceiveCallback = result_t (*)(ObjectRef* receiver, uint32_t message_class, uint32_t message_id,
                                     ObjectRef* object, ObjectRef* context, ObjectRef* receive_point, void* buffer,
                                     uint32_t* length);

// The older framework's task manager registers message classes on behalf
// of the client objects (object-table slots, six words): 29 (class, flag,
// object, 0...), 30 (class, object), 70 and 72 (records, count) for several
// at once.
inline constexpr uint32_t kOpTmRegisterMessageClass = 29;
inline constexpr uint32_t kOpTmUnregisterMessageClass = 30;
inline constexpr uint32_t kOpTmRegisterMessageClasses = 70;
inline constexpr uint32_t kOpTmUnregisterMessageClasses = 72;

struct MessageRegistrationRecord {
  ObjectRef* object;
  uint32_t flag;  // 1 when the registration decides
  uint32_t message_class;
  uint32_t reserved[4];
};

// The root's structure serialisation (object-table slots): 33 writes the
// record into `buffer` of *size bytes (null: *size = the size needed), 34
// reads the bytes into *out, or into a new record when *out is null (the
// caller destroys it through the root).
inline constexpr uint32_t kOpSerializeRecord = 33;
inline constexpr uint32_t kOpDeserializeRecord = 34;
inline constexpr uint32_t kSerializeFlags = 3;
using SerializeRecordOp = result_t (*)(ObjectRef* self, const cSerializable* record, uint32_t serid, void* buffer,
                                       uint32_t* size, uint32_t flags);
using DeserializeRecordOp = result_t (*)(ObjectRef* self, const void* data, uint32_t size, cSerializable** out);

}  // namespace belvok
