#include "win32/handles.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "win32/apc.h"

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

}  // namespace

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

}  // namespace win32
