// Internal to the layer: the event and mutex objects for the name table
// (named_objects.cpp). `name_hold` lives as long as the object and leaves
// the name table when the object goes.
#pragma once

#include <memory>

#include "win32/handles.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32::detail {

std::shared_ptr<KernelObject> NewEventObject(bool manual_reset, bool signalled, std::shared_ptr<void> name_hold);
// `owned`: taken by the calling thread at once.
std::shared_ptr<KernelObject> NewMutexObject(bool owned, std::shared_ptr<void> name_hold);
bool IsEventObject(const KernelObject* object) noexcept;
bool IsMutexObject(const KernelObject* object) noexcept;

// CreateMutexA with a name.
HANDLE CreateNamedMutex(SECURITY_ATTRIBUTES* security_attributes, BOOL initial_owner, const char* name) noexcept;

}  // namespace win32::detail

#pragma GCC visibility pop
