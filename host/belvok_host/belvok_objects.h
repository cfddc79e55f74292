// The root's child objects: message receivers. A receiver is an object
// reference of its own (two table pointers) with pointer properties and
// message-class registrations; the system operations of core/
// belvok_object_ops.h work on it, every call is recorded on the root and can
// be made to fail there. Routing (routing.h) walks the registrations.
//
// A receiver lives from creation (root slot 19) to its close (slot 23), which
// waits for its callbacks on other threads; its memory stays valid until the
// deliveries that were already under way have returned. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/public/belvok_object_ops.h"
#include "device_modes/public/task_start_reason.h"
#include "runtime/belvok_abi.h"

namespace belvok_host {

class BelvokRoot;

class ChildObjects {
 public:
  struct Receiver;

  // One registration of a receiver for (message class, target).
  struct Registration {
    std::shared_ptr<Receiver> receiver;
    belvok::ObjectRef* object;  // the receiver's reference
    uint32_t message_class;
    uint32_t kind;
    belvok::ObjectRef* target;
    bool active = true;  // false once unregistered or closed
  };

  // What tests read of a registration.
  struct RegistrationInfo {
    belvok::ObjectRef* receiver;
    uint32_t message_class;
    uint32_t kind;
    belvok::ObjectRef* target;
  };

  explicit ChildObjects(BelvokRoot& root);
  // Frees the receivers left open.
  ~ChildObjects();
  ChildObjects(const ChildObjects&) = delete;
  ChildObjects& operator=(const ChildObjects&) = delete;

  // Root slot 19: a new receiver (interface 9) of `kind` (the client kind
  // of a remote client's object, 0 otherwise) under `parent`, a string
  // object (interface 100), a child with properties only, or a data object
  // (interface 1), whose bytes SetData gives.
  oru::result_t CreateChild(belvok::ObjectRef* parent, belvok::ObjectRef** out, uint32_t interface,
                            uint32_t kind = 0);
  // Root slot 30: removes every receiver's registration of (class, target).
  oru::result_t UnregisterEverywhere(uint32_t message_class, belvok::ObjectRef* target);

  // For routing: the live registrations for (target, class), in
  // registration order.
  std::vector<std::shared_ptr<Registration>> Route(belvok::ObjectRef* target, uint32_t message_class) const;
  // Marks a callback of the registration's receiver as running on this
  // thread and gives the callback and the registration's kind; null
  // (nothing marked) when the registration ended, the receiver is not
  // finished or has no callback.
  belvok::ReceiveCallback Enter(const Registration& registration, uint32_t* kind);
  // Ends what Enter marked.
  void Leave(const Registration& registration);

  // Open receivers in creation order.
  std::vector<belvok::ObjectRef*> Receivers() const;
  bool IsFinished(const belvok::ObjectRef* receiver) const;
  // Root slot 48: the interface it was made for; 0x80000046 for an object
  // not among these.
  oru::result_t InterfaceOf(const belvok::ObjectRef* object, uint32_t* interface) const;
  // A data object's bytes, and its size property with them; 0x80000046 for
  // another object, 0x80000045 while it is locked.
  oru::result_t SetData(belvok::ObjectRef* object, std::vector<uint8_t> bytes);
  // The kind it was made with; 0 for an unknown receiver.
  uint32_t KindOf(const belvok::ObjectRef* receiver) const;
  // A property of an open receiver; null when unset or unknown.
  void* Property(const belvok::ObjectRef* receiver, uint32_t id) const;
  std::vector<RegistrationInfo> Registrations() const;

 private:
  static Receiver* FromSystem(belvok::SystemRef system) noexcept;
  static const belvok::Operation* ObjectTableOps();
  static const belvok::Operation* SystemTableOps();

  template <uint32_t Slot>
  static oru::result_t UnsupportedObjectOp(belvok::ObjectRef* self);
  template <uint32_t Slot>
  static oru::result_t UnsupportedSystemOp(belvok::SystemRef system);
  static oru::result_t FinishCreation(belvok::SystemRef system);
  static oru::result_t Close(belvok::SystemRef system);
  static oru::result_t Register(belvok::SystemRef system, uint32_t message_class, uint32_t kind,
                                belvok::ObjectRef* target, uint32_t reserved1, uint32_t reserved2,
                                uint32_t reserved3, uint32_t reserved4);
  static oru::result_t Unregister(belvok::SystemRef system, uint32_t message_class, belvok::ObjectRef* target);
  static void* GetProperty(belvok::SystemRef system, uint32_t id);
  // Slot 4: a property as a 32-bit value.
  static uint32_t ReadUint32Property(belvok::SystemRef system, uint32_t id);
  // Slot 3: the property's low `size` bytes (4 or 8); 0x8000004C when unset.
  static oru::result_t ReadSizedProperty(belvok::SystemRef system, uint32_t id, void* buffer, uint32_t size);
  // System slot 28 on a receiver: the message goes to the receiver's own
  // receive callback (0x21F01000), the receiver as sender and receive
  // point; 0 without a callback, 0x80000042 once it is closed or before it
  // is finished.
  static oru::result_t SendSystemMessage(belvok::SystemRef system, uint32_t message_class, uint32_t message_id,
                                         belvok::ObjectRef* context, void* buffer, uint32_t* length);
  static oru::result_t SetProperty(belvok::SystemRef system, uint32_t id, void* value);
  // Slots 40 and 41 of a data object; slot 42 of a string object.
  static oru::result_t LockData(belvok::SystemRef system, const void** data);
  static oru::result_t UnlockData(belvok::SystemRef system);
  static oru::result_t CompareString(belvok::SystemRef system, belvok::ObjectRef* other);
  // Slot 63: into a buffer; 0x80000044 when it is narrower than the value.
  static oru::result_t ReadPropertyInto(belvok::SystemRef system, uint32_t id, void* buffer, uint32_t size,
                                        uint32_t* needed);

  // Records the call and answers the failure the root injects for the slot.
  static oru::result_t RecordCall(belvok::SystemRef system, uint32_t slot, std::vector<uintptr_t> args);
  std::shared_ptr<Receiver> FindLocked(const belvok::ObjectRef* receiver) const;
  // Ends and erases the registrations `ends` picks; answers how many.
  size_t EndLocked(const std::function<bool(const Registration&)>& ends);

  BelvokRoot& m_root;
  mutable std::mutex m_mutex;
  std::condition_variable m_idle;  // a callback ended
  std::vector<std::shared_ptr<Receiver>> m_receivers;
  std::vector<std::shared_ptr<Registration>> m_registrations;
};

}  // namespace belvok_host
