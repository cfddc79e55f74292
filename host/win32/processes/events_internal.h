// Internal to the layer: the event and mutex objects for the name table
// (named_objects.cpp). `name_hold` lives as long as the object and leaves
// the name table when the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "win32/processes/handles.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32::detail {

// The state of a machine-wide event in memory that every process holding it
// maps: a word for the signal, one counting the changes (the word others
// wait on) and the reset kind its creator chose. Unmapped and its file
// closed when the last object using it goes.
struct SharedEventCell {
  std::atomic<uint32_t> signalled;
  std::atomic<uint32_t> sequence;
  uint32_t manual_reset;
  // The sets so far: a manual-reset event's waiters that began before a set
  // go through even when it was reset at once.
  std::atomic<uint32_t> sets;
};

class SharedEventMapping {
 public:
  SharedEventMapping(int fd, SharedEventCell* cell) : fd(fd), cell(cell) {}
  ~SharedEventMapping();
  SharedEventMapping(const SharedEventMapping&) = delete;
  SharedEventMapping& operator=(const SharedEventMapping&) = delete;
  const int fd;  // holds the file's shared lock: the event lives while a process holds one
  SharedEventCell* const cell;
};

std::shared_ptr<KernelObject> NewEventObject(bool manual_reset, bool signalled, std::shared_ptr<void> name_hold,
                                             std::shared_ptr<SharedEventMapping> shared = nullptr);
// `owned`: taken by the calling thread at once.
std::shared_ptr<KernelObject> NewMutexObject(bool owned, std::shared_ptr<void> name_hold);
bool IsEventObject(const KernelObject* object) noexcept;
bool IsMutexObject(const KernelObject* object) noexcept;
// True for a manual-reset event, with the count of its sets so far: a wait
// that began before a later count was let through by that set.
bool ManualResetSetCount(KernelObject* object, uint64_t* count) noexcept;

// CreateMutexA with a name.
HANDLE CreateNamedMutex(SECURITY_ATTRIBUTES* security_attributes, BOOL initial_owner, const char* name) noexcept;

}  // namespace win32::detail

#pragma GCC visibility pop
