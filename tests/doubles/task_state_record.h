// The task manager's task-state message (0x1000) as the task-manager events
// logic fires it to the update logics: a cProfileBase with the task's type,
// profile name, reference, error code and state.
#pragma once

#include <cstdint>

#include "core/framework/fire_event.h"
#include "core/public/profile_structures.h"
#include "core/public/tm_events.h"

namespace product_platform::test {

template <class Type, class Profile>
void FireTaskState(IEventsDispatcher* dispatcher, const Type& type, const Profile& profile, uint32_t reference,
                   uint32_t code, uint32_t state) {
  cProfileBase record;
  record.sType = cStringObj(type);
  record.sName = cStringObj(profile);
  TaskStateReference(record) = reference;
  TaskErrorCode(record) = code;
  record.state = state;
  FireEvent(dispatcher, &ITmProfileMessageEvents::OnTmMessage, static_cast<cSerializable*>(&record));
}

}  // namespace product_platform::test
