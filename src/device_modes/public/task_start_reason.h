// How a task's start came about, read from the start context that the older
// framework's task manager hands with a start request: a scheduled-start
// marker and the object the request came from, whose properties say what
// kind of user request it was.
#pragma once

#include <cstdint>

#include "core/public/belvok_object_ops.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"
#include "runtime/serializable.h"

// Properties of the requesting object.
inline constexpr uint32_t kStartPropertyRequestKind = 0x205011FF;  // 32-bit: 0 to 3
inline constexpr uint32_t kStartPropertyRequestTime = 0x2050100E;  // 64-bit, all ones when unset

// The start context of a task.
class cTaskStartParams : public cSerializableOf<cTaskStartParams, cSerializable, 0x00161100> {
 public:
  uint32_t scheduled = 0;               // non-zero: the schedule started it
  belvok::ObjectRef* object = nullptr;  // the requesting object, not owned; may be null

  oru::result_t CopyFields(const cTaskStartParams& source) noexcept {
    scheduled = source.scheduled;
    object = source.object;
    return oru::sOk;
  }
};

// Start reasons: by the schedule, four kinds of user request, unknown.
inline constexpr int32_t kStartReasonScheduled = 0;
inline constexpr int32_t kStartReasonUnknown = -1;

inline bool IsStartedByUser(int32_t reason) noexcept { return reason >= 1 && reason <= 4; }

namespace device_modes_detail {

inline oru::result_t ReadStartProperty(belvok::ObjectRef* object, uint32_t id, void* buffer, uint32_t size) noexcept {
  if (object == nullptr || object->system_table == nullptr) return oru::eNotFound;
  const auto read = belvok::SystemOperation<belvok::ReadSizedPropertyOp>(object, belvok::kOpReadSizedProperty);
  if (read == nullptr) return oru::eNotFound;
  return read(belvok::SystemOf(object), id, buffer, size);
}

}  // namespace device_modes_detail

// 0 for a scheduled start; 1 to 4 for the request kinds 0 to 3 of the
// requesting object; else 1 when the object carries a request time; else -1.
// A context of another kind, or none, has neither marker nor object.
inline int32_t GetTaskStartReason(const cSerializable* context) noexcept {
  if (context == nullptr || !context->IsBasedOn(cTaskStartParams::eIID)) return kStartReasonUnknown;
  const auto& params = static_cast<const cTaskStartParams&>(*context);
  if (params.scheduled != 0) return kStartReasonScheduled;
  uint32_t kind = 0;
  if (oru::Succeeded(
          device_modes_detail::ReadStartProperty(params.object, kStartPropertyRequestKind, &kind, sizeof(kind)))) {
    return kind <= 3 ? static_cast<int32_t>(kind) + 1 : kStartReasonUnknown;
  }
  uint64_t time = 0;
  if (oru::Succeeded(
          device_modes_detail::ReadStartProperty(params.object, kStartPropertyRequestTime, &time, sizeof(time)))) {
    const auto low = static_cast<uint32_t>(time);
    const auto high = static_cast<uint32_t>(time >> 32);
    return low == 0xFFFFFFFFu && high == 0xFFFFFFFFu ? kStartReasonUnknown : 1;
  }
  return kStartReasonUnknown;
}
