#include "win32/processes/handles.h"

#include <condition_variable>
#include <mutex>
#include <vector>
#include <unordered_map>
#include <utility>

#include "win32/processes/apc.h"
#include "win32/processes/events_internal.h"
#include "win32/processes/signal_object.h"
#include "win32/system/clock.h"

namespace win32 {
namespace {

// Multiples of 4 from 4 on, as Windows hands them out; 64 bits never wrap.
constexpr uintptr_t kHandleStep = 4;

struct HandleTable {
  std::mutex mutex;
  uintptr_t last = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

HandleTable& Table() {
  // Never destroyed: threads still running at exit may close their handles.
  static HandleTable* table = new HandleTable;
  return *table;
}

// Every signal of the layer's own objects moves the generation on, so that a
// wait on several objects sleeps only while none of them changed.
struct SignalGeneration {
  // A clock's timed wait sleeps on the channel, so time-outs run on the
  // installed clock.
  std::shared_ptr<WaitChannel> channel = std::make_shared<WaitChannel>();
  uint64_t value = 0;
};

SignalGeneration& Generation() {
  static SignalGeneration* generation = new SignalGeneration;  // used by threads still ending at exit
  return *generation;
}

}  // namespace

namespace detail {
void NoteSignal() noexcept {
  SignalGeneration& generation = Generation();
  {
    std::lock_guard lock(generation.channel->mutex);
    ++generation.value;
  }
  generation.channel->cv.notify_all();
}
}  // namespace detail

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) noexcept {
  if (object == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  table.last += kHandleStep;
  table.objects.emplace(table.last, std::move(object));
  return reinterpret_cast<HANDLE>(table.last);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) noexcept {
  HandleTable& table = Table();
  {
    std::lock_guard lock(table.mutex);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found != table.objects.end()) return found->second;
  }
  SetLastError(kErrorInvalidHandle);
  return nullptr;
}

BOOL CloseHandle(HANDLE handle) noexcept {
  HandleTable& table = Table();
  std::shared_ptr<KernelObject> object;  // released after the table's lock
  {
    std::lock_guard lock(table.mutex);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found != table.objects.end()) {
      object = std::move(found->second);
      table.objects.erase(found);
    }
  }
  if (object == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return kFalse;
  }
  return kTrue;
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD timeout_ms, BOOL alertable) noexcept {
  std::shared_ptr<KernelObject> object = ReferenceHandle(handle);
  if (object == nullptr) return WAIT_FAILED;
  if (alertable != kFalse) return detail::WaitAlertably(*object, timeout_ms);
  return object->Wait(timeout_ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) noexcept {
  if (count == 0 || count > 64 || handles == nullptr || wait_all != kFalse) {
    SetLastError(kErrorInvalidParameter);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  // A manual-reset event set while this wait sleeps lets it through even
  // when it was reset before the wait looked again.
  std::vector<std::pair<bool, uint64_t>> sets;
  try {
    objects.reserve(count);
    sets.resize(count);
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return WAIT_FAILED;
  }
  for (DWORD i = 0; i < count; ++i) {
    objects.push_back(ReferenceHandle(handles[i]));
    if (objects.back() == nullptr) return WAIT_FAILED;
  }
  SignalGeneration& generation = Generation();
  Clock& clock = GetClock();
  const uint64_t start = clock.TickCount64();
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(generation.channel->mutex);
      seen = generation.value;
    }
    for (DWORD i = 0; i < count; ++i) {
      uint64_t now = 0;
      const bool manual = detail::ManualResetSetCount(objects[i].get(), &now);
      if (sets[i].first && now != sets[i].second) return WAIT_OBJECT_0 + i;
      sets[i] = {manual, now};
      const DWORD answer = objects[i]->Wait(0);
      if (answer == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
      if (answer == WAIT_ABANDONED) return WAIT_ABANDONED + i;
      if (answer == WAIT_FAILED) return WAIT_FAILED;
    }
    DWORD remaining = INFINITE;
    if (timeout_ms != INFINITE) {
      const uint64_t elapsed = clock.TickCount64() - start;
      if (elapsed >= timeout_ms) return WAIT_TIMEOUT;
      remaining = static_cast<DWORD>(timeout_ms - elapsed);
    }
    std::unique_lock lock(generation.channel->mutex);
    clock.WaitUntil(generation.channel, lock, remaining, [&] { return generation.value != seen; });
  }
}

}  // namespace win32
