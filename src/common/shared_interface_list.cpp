#include "common/shared_interface_list.h"

#include "win32/processes/heap.h"

void SharedInterfaceList::Release(SharedInterfaceList** holder) noexcept {
  if (holder == nullptr || *holder == nullptr) return;
  SharedInterfaceList* const list = *holder;
  // This holder's reference is gone either way.
  *holder = nullptr;
  if (list->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (oru::IObject** at = list->begin; at != list->end; ++at) {
    if (*at != nullptr) (*at)->Release();
  }
  list->end = list->begin;
  if (list->begin != nullptr) {
    if (list->allocator != nullptr) {
      list->allocator->Free(list->begin);
    } else {
      win32::HeapFree(win32::GetProcessHeap(), 0, list->begin);
    }
  }
  if (list->allocator != nullptr) list->allocator->Release();
  delete list;
}
