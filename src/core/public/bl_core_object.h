// The business-logic core as the older framework sees it: the head of an
// object that the framework makes through a registered creator, the core's
// primary and task-manager client slots, its two properties and the
// property buffer they are exchanged through. Shared by the module and the
// framework's host, so every number here is fixed towards the other side.
//
// A framework object begins with its primary table, then the words the
// framework keeps for itself, then the object's reference (its interface
// table, then the system table). The creator sets the primary and interface
// tables and the module's default system table; the framework then puts
// its own system table into the reference and fills its words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/belvok_abi.h"

namespace belvok {

struct FrameworkObjectHead {
  const Operation* primary_table;
  void* framework_words[2];  // the framework's own: its host and the parent
  ObjectRef ref;             // the interface table, then the system table
};
static_assert(std::is_standard_layout_v<FrameworkObjectHead>);

inline FrameworkObjectHead* HeadOfRef(ObjectRef* ref) noexcept {
  return reinterpret_cast<FrameworkObjectHead*>(reinterpret_cast<char*>(ref) - offsetof(FrameworkObjectHead, ref));
}

// Primary-table slots of the business-logic core; each gets the head first.
inline constexpr uint32_t kCoreOpStart = 1;
inline constexpr uint32_t kCoreOpStop = 2;
inline constexpr uint32_t kCoreOpDestroyAndFree = 4;
inline constexpr uint32_t kCoreOpAccessProperty = 7;
inline constexpr uint32_t kCoreOpDelete = 8;
inline constexpr uint32_t kCoreOpStartHook = 9;
inline constexpr uint32_t kCorePrimarySlots = 10;

// The framework's host objects the core is given before Start.
inline constexpr uint32_t kPropertyHostObjectA = 0x23201000;
inline constexpr uint32_t kPropertyConfigurationObject = 0x23201001;

// Operations of the configuration object (object table, the object only).
inline constexpr uint32_t kOpStartDelayedServices = 40;
inline constexpr uint32_t kOpStartDelayedTasks = 41;

// System-table slot 28: sends a system message of the framework.
inline constexpr uint32_t kOpSendSystemMessage = 28;
using SendSystemMessageOp = result_t (*)(SystemRef system, uint32_t message_class, uint32_t message_id,
                                         ObjectRef* context, void* buffer, uint32_t* length);

// The module's default system table has this many slots.
inline constexpr uint32_t kDefaultSystemSlots = 82;

// Task-manager client slots (interface table of the core's reference); each
// gets the reference first.
inline constexpr uint32_t kTaskManagerClientSlots = 11;
inline constexpr uint32_t kTmSetSettings = 0;
inline constexpr uint32_t kTmSettingsChanged = 1;
inline constexpr uint32_t kTmGetStatistics = 3;
inline constexpr uint32_t kTmRequest = 5;
inline constexpr uint32_t kTmAskAction = 7;
inline constexpr uint32_t kTmFilterTaskMessage = 9;
inline constexpr uint32_t kTmGetSettings = 10;

struct PropertyBuffer;

using CoreOp = result_t (*)(FrameworkObjectHead* self);
using CoreDeleteOp = result_t (*)(FrameworkObjectHead* self, uint32_t flags);
using CoreAccessPropertyOp = result_t (*)(FrameworkObjectHead* self, uint32_t id, PropertyBuffer* buffer);

using TmSettingsOp = result_t (*)(ObjectRef* self, void* settings);
using TmSettingsChangedOp = result_t (*)(ObjectRef* self, const char* profile, void* settings, uint32_t level,
                                         uint32_t kind, uint32_t extra);
using TmGetStatisticsOp = result_t (*)(ObjectRef* self, uint32_t unused, void* statistics);
using TmRequestOp = result_t (*)(ObjectRef* self, uint32_t a, uint32_t b, uintptr_t c, uintptr_t d);
using TmAskActionOp = result_t (*)(ObjectRef* self, void* task, uint32_t action, void* action_data, void* routing,
                                   uint32_t* wait_for_ui);
using TmFilterTaskMessageOp = result_t (*)(ObjectRef* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
using TmUnhandledOp = result_t (*)(ObjectRef* self);

// A property exchange: the cursor walks the caller's memory, `count` grows
// by one word per property. Mode 0 reads the property into the buffer (a
// null cursor only counts: a size query), mode 3 does nothing, any other
// mode writes the property from the buffer.
struct PropertyBuffer {
  void* cursor;
  uint32_t capacity;  // bytes the cursor may cover
  uint32_t count;     // bytes used so far
  uint32_t mode;

  static constexpr uint32_t kGet = 0;
  static constexpr uint32_t kSet = 1;
  static constexpr uint32_t kNothing = 3;

  // One pointer-sized word between `field` and the buffer. 0; 0x80000044
  // when the capacity does not cover the word; 0x80000046 for a set
  // without a cursor.
  result_t Exchange(uintptr_t& field) noexcept;
};

}  // namespace belvok

namespace bv_oru {

// The system table the module's framework objects start with: every slot
// answers 0x800000C2 except slots 1 to 4, 13 to 15, 27, 62, 63, 80 and 81
// (0), 5 (a 64-bit 0) and 68 (false).
const belvok::Operation* DefaultSystemTable() noexcept;

}  // namespace bv_oru
