// The sink list of one events interface under its own lock, walked with the
// lock held only while stepping from one entry to the next. Shared by its
// holders (std::shared_ptr); each list counts once in the module object
// count.
//
// Subscribe stores the sink (with a reference) in the first free entry or a
// new one; the same sink may be stored twice. Unsubscribe clears the first
// entry of the sink: 0, or 1 when a walk is calling that entry (the walk
// releases the sink as it leaves it), 0x8000004C when the sink is not there.
// A walk takes the entry count when it starts, so sinks added meanwhile wait
// for the next walk.
//
// Threading: every operation may be called from any thread, also from inside
// a sink's call.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace oru {

template <class Events>
class EventDispatcher2 {
 public:
  EventDispatcher2() noexcept { IncrementModuleObjectCount(); }
  ~EventDispatcher2() {
    for (Entry& entry : m_entries) {
      if (entry.sink != nullptr) entry.sink->Release();
    }
    DecrementModuleObjectCount();
  }
  EventDispatcher2(const EventDispatcher2&) = delete;
  EventDispatcher2& operator=(const EventDispatcher2&) = delete;

  result_t Subscribe(Events* sink) noexcept {
    if (sink == nullptr) return static_cast<result_t>(0x80000046);
    std::lock_guard hold(m_lock);
    Entry* free_entry = nullptr;
    for (Entry& entry : m_entries) {
      if (entry.sink == nullptr && entry.busy == 0) {
        free_entry = &entry;
        break;
      }
    }
    if (free_entry == nullptr) {
      try {
        m_entries.emplace_back();
      } catch (const std::bad_alloc&) {
        return static_cast<result_t>(0x80000041);
      }
      free_entry = &m_entries.back();
    }
    sink->AddRef();
    *free_entry = Entry{sink, 0, false};
    return 0;
  }

  result_t Unsubscribe(Events* sink) noexcept {
    Events* released = nullptr;
    result_t rc = static_cast<result_t>(0x8000004C);
    {
      std::lock_guard hold(m_lock);
      for (Entry& entry : m_entries) {
        if (entry.sink != sink || sink == nullptr || entry.removed) continue;
        if (entry.busy != 0) {
          entry.removed = true;
          rc = 1;
        } else {
          released = entry.sink;
          entry.sink = nullptr;
          rc = 0;
        }
        break;
      }
    }
    if (released != nullptr) released->Release();
    return rc;
  }

  // Calls call(sink) for each sink stored when the walk starts, outside the
  // lock.
  template <class Call>
  void Walk(Call&& call) {
    size_t count;
    {
      std::lock_guard hold(m_lock);
      count = m_entries.size();
    }
    for (size_t i = 0; i < count; ++i) {
      Events* sink = nullptr;
      {
        std::lock_guard hold(m_lock);
        Entry& entry = m_entries[i];
        if (entry.sink == nullptr || entry.removed) continue;
        ++entry.busy;
        sink = entry.sink;
      }
      try {
        call(sink);
      } catch (...) {
        Leave(i);
        throw;
      }
      Leave(i);
    }
  }

  size_t SinkCount() const {
    std::lock_guard hold(m_lock);
    size_t n = 0;
    for (const Entry& entry : m_entries) n += entry.sink != nullptr && !entry.removed ? 1 : 0;
    return n;
  }

 private:
  struct Entry {
    Events* sink = nullptr;
    unsigned busy = 0;     // walks calling the entry now
    bool removed = false;  // unsubscribed while busy
  };

  void Leave(size_t i) noexcept {
    Events* released = nullptr;
    {
      std::lock_guard hold(m_lock);
      Entry& entry = m_entries[i];
      if (--entry.busy == 0 && entry.removed) {
        released = entry.sink;
        entry = Entry{};
      }
    }
    if (released != nullptr) released->Release();
  }

  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;  // indices are stable: entries are never erased
};

}  // namespace oru
