// The older framework's task manager as components reach it: the host's
// bridge to the older framework (its root object), the root's operation that
// hands out the task manager, and the interfaces of the task manager and of
// the objects it hands out. Shared by the module and the framework's host.
//
// What each operation means, and the layout of its records beyond their first
// 32-bit field (the owner id that a restricted provider checks), belong to
// the task manager. Values are pointer-sized words passed on unchanged.
// Operations whose arguments the task manager does not fix take four words
// (a record first where the owner is checked); callers pass 0 for those they
// do not use.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"
#include "runtime/belvok_result.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

// The host's bridge to the older framework, asked with class id 0.
struct IBelvokBridge : oru::IObject {
  static constexpr oru::iid_t iid = 0x4B789BEE;

  // *out = the older framework's root object (not counted; it lives as long
  // as the host). 0x80000046 for a null `out`, 0x8000006B when the host has
  // no root.
  virtual oru::result_t GetRoot(belvok::ObjectRef** out) = 0;  // slot 3
  // *out = the older framework's own task-manager object (not counted);
  // 0x80000046 for a null `out`, 0x8000006B when the host has none.
  virtual oru::result_t GetTaskManagerObject(belvok::ObjectRef** out) = 0;  // slot 4

 protected:
  ~IBelvokBridge() = default;
};

// An object of the task manager's sub-objects, handed out by slots 12 and 13
// of ITmObject.
struct ITmSubObject : oru::IObject {
  static constexpr oru::iid_t iid = 0x0EF6BFC3;

  virtual oru::result_t Operation3(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;          // slot 3
  virtual oru::result_t Operation4(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;          // slot 4
  virtual oru::result_t Operation5(void* record, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 5
  virtual oru::result_t Operation6(void* record, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 6
  virtual oru::result_t Operation7(void* record, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 7
  virtual oru::result_t Operation8(void* record, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 8
  virtual oru::result_t Operation9(void* record, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 9
  virtual oru::result_t Operation10(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 10
  virtual oru::result_t Operation11(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 11
  virtual oru::result_t Operation12(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 12
  virtual oru::result_t Operation13(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 13
  virtual oru::result_t Operation14(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 14
  virtual oru::result_t Operation15(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 15
  virtual oru::result_t Operation16(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 16

 protected:
  ~ITmSubObject() = default;
};

// An object that the task manager hands out from its slots 8 to 10 (for
// slot 8, the profile of the name given).
struct ITmObject : oru::IObject {
  static constexpr oru::iid_t iid = 0x5FE5C018;

  virtual oru::result_t Operation3(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;          // slot 3
  virtual oru::result_t Operation4(void* record, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 4
  virtual oru::result_t Operation5(void* record, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 5
  virtual oru::result_t Operation6(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;          // slot 6
  virtual oru::result_t Operation7(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;          // slot 7
  virtual oru::result_t Operation8(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;          // slot 8
  virtual oru::result_t Operation9(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;          // slot 9
  virtual oru::result_t Operation10(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 10
  virtual oru::result_t Operation11(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 11
  virtual oru::result_t Operation12(uintptr_t a, uintptr_t b, ITmSubObject** out) = 0;               // slot 12
  virtual oru::result_t Operation13(ITmSubObject** out) = 0;                                         // slot 13
  virtual oru::result_t Operation14(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) = 0;         // slot 14

 protected:
  ~ITmObject() = default;
};

// The task manager, as root operation 46 hands it out. Never asked for by
// id. Slot 8 takes a profile name (8-bit text, e.g. "Protection").
struct ITaskManager : oru::IObject {
  virtual oru::result_t Operation3() = 0;                                                            // slot 3
  virtual oru::result_t Operation4() = 0;                                                            // slot 4
  virtual oru::result_t Operation5(uintptr_t a) = 0;                                                 // slot 5
  virtual oru::result_t Operation6(uintptr_t a, uintptr_t b) = 0;                                    // slot 6
  virtual oru::result_t Operation7(uintptr_t a, uintptr_t b) = 0;                                    // slot 7
  virtual oru::result_t Operation8(const char* profile_name, ITmObject** out) = 0;                   // slot 8
  virtual oru::result_t Operation9(void* record, uintptr_t a, uintptr_t b, uintptr_t c,
                                   ITmObject** out) = 0;                                             // slot 9
  virtual oru::result_t Operation10(void* record, uintptr_t a, uintptr_t b, uintptr_t c,
                                    ITmObject** out) = 0;                                            // slot 10
  virtual oru::result_t Operation11(void* record, uintptr_t a) = 0;                                  // slot 11
  virtual oru::result_t Operation12(uintptr_t a, uintptr_t b, uintptr_t c) = 0;                      // slot 12
  virtual oru::result_t Operation13(void* record, uintptr_t a, uintptr_t b) = 0;                     // slot 13
  virtual oru::result_t Operation14(void* record, uintptr_t a) = 0;                                  // slot 14
  virtual oru::result_t Operation15(void* record) = 0;                                               // slot 15
  virtual oru::result_t Operation16(void* record) = 0;                                               // slot 16

 protected:
  ~ITaskManager() = default;
};

// The task manager offered to components (class id 0x28150FCA): the same
// operations, optionally restricted to one owner.
struct ITmProvider : ITaskManager {
  static constexpr oru::iid_t iid = 0x1DD70F8C;

 protected:
  ~ITmProvider() = default;
};

struct ITmProviderRestriction : oru::IObject {
  static constexpr oru::iid_t iid = 0x93C8F9F5;

  // Restricts the provider to records of owner *id (0: none).
  virtual oru::result_t SetRestriction(const uint32_t* id) = 0;  // slot 3

 protected:
  ~ITmProviderRestriction() = default;
};

// The operations of the task manager and of a task profile (the object of
// its slot 8) that the module calls by name, over the slots above. A profile
// hands out two kinds of sub-object: its runtime (slot 12) and its control
// (slot 13). Each answers the task manager's result.
namespace tm_profile {

using ProfileNames = oru::vector_t<oru::string8_t>;

// What GetInfo of kind 1 fills.
inline constexpr uint32_t kInfoGeneral = 1;
struct ProfileInfo {
  uint32_t enabled;  // non-zero: the profile is enabled
};

// What the runtime's slot 11 fills.
inline constexpr uint32_t kRunStateMalfunction = 3;
struct RuntimeState {
  uint32_t value;
  uint32_t run_state;
};

// A request to the control object; code 2 restarts the profile.
inline constexpr uint32_t kControlRestart = 2;
struct ControlRequest {
  uint32_t code;
  uint64_t value1;
  uint64_t value2;
};

inline uintptr_t Word(const void* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

// Slot 6: the settings of the profile of that name into `settings`, a
// structure of the profile's settings type (a cBLSettings for "Product");
// an older-framework result code.
inline oru::result_t GetProfileSettings(ITaskManager& task_manager, const char* name, void* settings) {
  return task_manager.Operation6(Word(name), Word(settings));
}
// Slot 7: the profiles' names into *names (its old contents replaced).
inline oru::result_t GetProfileNames(ITaskManager& task_manager, uint32_t flags, ProfileNames* names) {
  return task_manager.Operation7(flags, Word(names));
}
// Slot 8: the profile of that name, with a reference for the caller.
inline oru::result_t GetProfile(ITaskManager& task_manager, const char* name, ITmObject** profile) {
  return task_manager.Operation8(name, profile);
}
// Profile slot 7: the information of `kind` into *info.
inline oru::result_t GetInfo(ITmObject& profile, uint32_t kind, ProfileInfo* info) {
  return profile.Operation7(kind, Word(info), 0, 0);
}
// Profile slot 8: the text property `name` into *text.
inline oru::result_t GetProperty(ITmObject& profile, const char* name, oru::string8_t* text) {
  return profile.Operation8(Word(name), Word(text), 0, 0);
}
// Profile slot 12: the runtime object.
inline oru::result_t GetRuntime(ITmObject& profile, uintptr_t a, uintptr_t b, ITmSubObject** runtime) {
  return profile.Operation12(a, b, runtime);
}
// Runtime slot 11: the profile's run state.
inline oru::result_t GetRuntimeState(ITmSubObject& runtime, RuntimeState* state) {
  return runtime.Operation11(Word(state), 0, 0, 0);
}
// Profile slot 13: the control object.
inline oru::result_t GetControl(ITmObject& profile, ITmSubObject** control) { return profile.Operation13(control); }
// Control slot 5: hands the request over.
inline oru::result_t Control(ITmSubObject& control, ControlRequest* request) {
  return control.Operation5(request, 0, 0, 0);
}

}  // namespace tm_profile

namespace belvok {

// Root object-table slot: *out = the task manager with a reference for the
// caller; an older-framework result code.
inline constexpr uint32_t kOpGetTaskManager = 46;
using GetTaskManagerOp = oru::result_t (*)(ObjectRef* self, ITaskManager** out);

// Object-table slots of the framework's own task-manager object: a profile's
// record of the name given (8-bit text) read into, or written from, a
// structure of the family. Six words follow the object; the answer is the
// older framework's result code in the low 32 bits.
inline constexpr uint32_t kTmOpGetProfileInfo = 2;
inline constexpr uint32_t kTmOpSetProfileInfo = 3;
// Slot 7: (name, requested state, client, delay in seconds, out task);
// state 4 stops the profile's task.
inline constexpr uint32_t kTmOpSetProfileState = 7;
// Slot 8: (name): stops the profile with what it holds, a group of tasks
// included.
inline constexpr uint32_t kTmOpStopProfile = 8;
// Slot 20: (task, action code, the action's record): asks the user
// interface.
inline constexpr uint32_t kTmOpAskAction = 20;
// Slot 18: (task id, oru::string8_t* profile name): the profile a running
// task belongs to; 0x8000004C for a task the framework does not know.
inline constexpr uint32_t kTmOpGetTaskProfile = 18;
using TmObjectOp = uintptr_t (*)(ObjectRef* self, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                                 uintptr_t a5);

// Slot `slot` of the framework's own task-manager object, reached through the
// host's bridge: the lookup's failure, else 0 with the operation's raw answer
// in *answer.
inline oru::result_t CallTaskManagerObject(oru::IServiceLocator* locator, uint32_t slot, uintptr_t* answer,
                                           uintptr_t a0 = 0, uintptr_t a1 = 0, uintptr_t a2 = 0, uintptr_t a3 = 0,
                                           uintptr_t a4 = 0, uintptr_t a5 = 0) {
  if (locator == nullptr) return oru::eUnexpected;
  void* raw = nullptr;
  oru::result_t rc = locator->GetInterface(IBelvokBridge::iid, 0, &raw);
  if (rc < 0 || raw == nullptr) return rc < 0 ? rc : oru::eUnexpected;
  const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
  ObjectRef* task_manager = nullptr;
  rc = bridge->GetTaskManagerObject(&task_manager);
  if (rc < 0) return rc;
  if (task_manager == nullptr) return oru::eUnexpected;
  *answer = ObjectOperation<TmObjectOp>(task_manager, slot)(task_manager, a0, a1, a2, a3, a4, a5);
  return oru::sOk;
}

// CallTaskManagerObject with the operation's answer converted from the
// older framework's codes.
inline oru::result_t CallTaskManager(oru::IServiceLocator* locator, uint32_t slot, uintptr_t a0 = 0, uintptr_t a1 = 0,
                                     uintptr_t a2 = 0, uintptr_t a3 = 0, uintptr_t a4 = 0, uintptr_t a5 = 0) {
  uintptr_t answer = 0;
  const oru::result_t rc = CallTaskManagerObject(locator, slot, &answer, a0, a1, a2, a3, a4, a5);
  if (rc < 0) return rc;
  return bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
}

}  // namespace belvok
