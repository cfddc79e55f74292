// The older framework's services that the core's small logics reach through
// its root object and configuration object: loading a plug-in and reading
// its function table, expanding %name% variables in a framework string, the
// field records of a settings structure, making an object of a plug-in's
// class, and handing a request structure to the configuration object. Fixed
// towards the framework's host like runtime/belvok_abi.h: each operation gets
// the address of the table pointer it was taken from first.
#pragma once

#include <cstdint>

#include "core/public/bl_core_object.h"
#include "runtime/belvok_abi.h"

class cSerializable;

namespace oru {
struct SerFieldDescriptor;
}

namespace belvok {

// ---- root object table ----

// Slot 3: loads the plug-in `name` (8-bit text) with `flags`; *out_plugin is
// the framework's handle of the loaded plug-in, null on failure. The
// framework's "not found" (0x800000C5) for a name it has no plug-in of.
inline constexpr uint32_t kOpLoadPlugin = 3;
using LoadPluginOp = result_t (*)(ObjectRef* self, const char* name, uint32_t flags, void** out_plugin);

// ---- root system table ----

// Slot 0: the plug-in's data of `selector` into `buffer`; *size is the
// buffer's size in bytes on entry and the size written on return, or the
// size needed with 0x80000044 (a null buffer asks for it). 0x80000046 for a
// handle the root did not give or a null size, 0x80000042 for an unknown
// selector.
inline constexpr uint32_t kOpGetPluginData = 0;
using GetPluginDataOp = result_t (*)(SystemRef system, void* plugin, void* buffer, uint32_t* size, uint32_t selector);
// The selector of the plug-in's function table: a pointer to its first entry.
inline constexpr uint32_t kPluginDataFunctionTable = 4;

// Slot 28 with this message: expands every %name% of the framework string
// given as the message's context, in place, with the product's environment
// variables; a name the framework does not know stays as written. No buffer.
// On failure the string is unchanged.
inline constexpr uint32_t kMessageClassExpandVariables = 0x7CF3D716;
inline constexpr uint32_t kMessageIdExpandVariables = 0x4EED86CA;

// Slot 29: *out = the field records of the structure type `serid` (each
// record as oru::SerFieldDescriptor, the table ended by a record whose flags
// are 0xFFFFFFFF), owned by the framework; null and 0x800000C5 for a type it
// does not describe.
inline constexpr uint32_t kOpGetFieldRecords = 29;
using GetFieldRecordsOp = result_t (*)(SystemRef system, uint32_t serid, const oru::SerFieldDescriptor** out);

// Slot 45: *out = a new object of (interface, plugin, subtype), closed by its
// system slot 23 (kOpClose); null and 0x800000C5 for a class the framework
// does not have.
inline constexpr uint32_t kOpCreateObject = 45;
using CreateObjectOp = result_t (*)(SystemRef system, ObjectRef** out, uint32_t interface, uint32_t plugin,
                                    uint32_t subtype);

// The framework's code for "not found" (the module reads it as 0x8000004C).
inline constexpr result_t kBelvokNotFound = static_cast<result_t>(0x800000C5);

// ---- configuration object (object table) ----

// Slot 20: hands the request structure, of the type `serid`, to the
// framework; the framework's answer.
inline constexpr uint32_t kOpConfigurationRequest = 20;
using ConfigurationRequestOp = result_t (*)(ObjectRef* self, uint32_t serid, cSerializable* request);

// ---- calls ----

inline result_t ExpandVariablesIn(ObjectRef* root, cStringObj& text) noexcept {
  // The string itself is the message's context: the framework expands it
  // where it stands.
  auto send = SystemOperation<SendSystemMessageOp>(root, kOpSendSystemMessage);
  return send(SystemOf(root), kMessageClassExpandVariables, kMessageIdExpandVariables,
              reinterpret_cast<ObjectRef*>(&text), nullptr, nullptr);
}

}  // namespace belvok
