// The older framework's record of an action request, cAskActionParams
// (serialization id 0x161600), the base of the request structures the core
// hands to the framework. Declared here until the UI bridge's alerts land,
// which then take the declaration over unchanged. Defined inline, like
// core/serializable.h, so the framework's host compiles the same class.
#pragma once

#include <cstdint>

#include "runtime/serializable.h"

class cAskActionParams : public cSerializableOf<cAskActionParams, cSerializable, 0x161600> {
 public:
  cAskActionParams() = default;
  ~cAskActionParams() {
    taskType.free();
    taskName.free();
  }

  uint32_t value1 = 1;
  uint32_t ids[5] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  cStringObj taskType;
  cStringObj taskName;
  uint32_t value2 = 0;

  oru::result_t CopyFields(const cAskActionParams& source) noexcept {
    oru::result_t result = oru::sOk;
    value1 = source.value1;
    for (size_t i = 0; i < 5; ++i) ids[i] = source.ids[i];
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(taskType, source.taskType));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(taskName, source.taskName));
    value2 = source.value2;
    return result;
  }
};
