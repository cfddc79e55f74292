// The framework's side of the objects it makes through registered creators
// (core/bl_core_object.h: a head with the primary table, the framework's
// words and the object's reference) and of its own host objects that it
// hands to them: the task manager (property 0x23201000 of the core) and the
// configuration object (property 0x23201001).
//
// A framework object's system table is the host's: slot 28 sends a system
// message (recorded, traced at 700 as "system message 0x<class>/0x<id>",
// answering 0), 52 to 54 are the root's heap, 62 its host interfaces; the
// other slots run the root's handler for the slot (BelvokRoot::SetOpHandler)
// or are recorded and answer 0x80000042. A host object answers every slot of
// its object table with 0 or with what the slot's handler answers (the
// configuration object's 40 and 41 start the delayed services and tasks);
// each call is recorded on the root as Table::Object with the object as
// `self` and its six argument words, can be made to fail there, and can be
// waited for. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/public/bl_core_object.h"
#include "runtime/belvok_abi.h"
#include "win32/system/clock.h"

namespace belvok_host {

class BelvokRoot;

// Fills the framework's words and puts the host's system table into the
// object's reference.
void AdoptFrameworkObject(BelvokRoot& root, belvok::FrameworkObjectHead* head, belvok::ObjectRef* parent) noexcept;
// The host's system table of framework objects.
const belvok::Operation* FrameworkSystemTable() noexcept;
// The root that adopted the object whose system table `system` is.
BelvokRoot* RootOfFrameworkSystem(belvok::SystemRef system) noexcept;

class HostObject {
 public:
  HostObject(BelvokRoot& root, std::string name);
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  // The six words an operation receives after the object; those beyond the
  // operation's own arguments are unspecified.
  using Words = std::array<uintptr_t, 6>;
  // What a slot does; its answer is the operation's (a result code or a
  // pointer).
  using Handler = std::function<uintptr_t(const Words& args)>;

  belvok::ObjectRef* Ref() noexcept { return &m_head.ref; }
  const std::string& name() const noexcept { return m_name; }

  // Gives `slot` a behaviour; null makes it answer 0 again. An injected
  // failure still answers first.
  void SetHandler(uint32_t slot, Handler handler);

  // Calls of `slot` so far.
  size_t CallCount(uint32_t slot) const;
  // Waits on the installed clock until `slot` was called `count` times;
  // false when `timeout_ms` passed first.
  bool WaitForCalls(uint32_t slot, size_t count, win32::DWORD timeout_ms) const;

 private:
  template <uint32_t Slot>
  static uintptr_t Operation(belvok::ObjectRef* self, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                             uintptr_t a4, uintptr_t a5);
  static const belvok::Operation* ObjectTable();
  static HostObject* FromRef(belvok::ObjectRef* self) noexcept;

  uintptr_t Called(uint32_t slot, const Words& args);

  // Framework words: the root, then this object.
  belvok::FrameworkObjectHead m_head{};
  BelvokRoot& m_root;
  std::string m_name;
  std::shared_ptr<win32::WaitChannel> m_channel = std::make_shared<win32::WaitChannel>();
  std::map<uint32_t, size_t> m_counts;     // under m_channel->mutex
  std::map<uint32_t, Handler> m_handlers;  // under m_channel->mutex
};

// The core's primary operations as the framework calls them.
oru::result_t CallCoreOperation(void* object, uint32_t slot);
// Primary slot 8, the deleting destructor (flag bit 0 also frees).
oru::result_t CallCoreDelete(void* object, uint32_t flags);
// Primary slot 7 with one pointer-sized word: sets property `id`.
oru::result_t SetCoreProperty(void* object, uint32_t id, uintptr_t value);
// Primary slot 7 with a get of one word into *value.
oru::result_t GetCoreProperty(void* object, uint32_t id, uintptr_t* value);
// The object's reference (its interface table and system table).
belvok::ObjectRef* FrameworkRef(void* object) noexcept;

}  // namespace belvok_host
