// Ask-action structures of the older framework that the task-manager events
// and the alert routing read: named fields in place of word positions, so
// that their pointers keep their full width.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "runtime/serializable.h"

// An ask action that the user may cancel, around the ask action proper.
class cCancelableAskAction : public cSerializableOf<cCancelableAskAction, cSerializable, 0x009A2900> {
 public:
  uint32_t words[5] = {};
  cSerializable* nestedAskAction = nullptr;  // not owned

  oru::result_t CopyFields(const cCancelableAskAction& source) noexcept {
    std::copy(std::begin(source.words), std::end(source.words), std::begin(words));
    nestedAskAction = source.nestedAskAction;
    return oru::sOk;
  }
};

// An ask action that carries the default action.
class cAskActionWithDefault : public cSerializableOf<cAskActionWithDefault, cSerializable, 0x000F0800> {
 public:
  uint32_t words[214] = {};
  uint32_t defaultAction = 0;

  oru::result_t CopyFields(const cAskActionWithDefault& source) noexcept {
    std::copy(std::begin(source.words), std::end(source.words), std::begin(words));
    defaultAction = source.defaultAction;
    return oru::sOk;
  }
};
