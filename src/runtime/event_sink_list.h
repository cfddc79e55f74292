// The copy-on-write subscriber lists behind every event source: the
// container's dispatchers and the subscription interfaces logics publish.
//
// Subscribe and Unsubscribe take the list's lock. While nobody delivers (the
// snapshot's count is 1) they change the snapshot in place; otherwise they
// install a new one, so a delivery always sees the sinks as they were when it
// began and sinks may (un)subscribe, themselves too, while it runs. Every
// entry holds a reference to its sink. A failed copy (std::bad_alloc) leaves
// the list as it was. Deliveries take the lock only to take the snapshot;
// any number may run at once, on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "runtime/allocator.h"
#include "runtime/iobject.h"
#include "runtime/result.h"
#include "runtime/vector.h"

namespace oru::types {
using serid_t = uint32_t;
}

namespace product_platform {

// An entry of the legacy list: a sink with the serialization id of the
// records it wants.
struct KeyedSink {
  oru::types::serid_t serid;
  oru::IObject* sink;
};

namespace detail {

inline oru::IObject* SinkOf(oru::IObject* entry) noexcept { return entry; }
inline oru::IObject* SinkOf(const KeyedSink& entry) noexcept { return entry.sink; }

// One state of a list: a count and the entries, in one block from the
// list's allocator.
template <class Entry>
struct SinkBlock {
  explicit SinkBlock(const oru::abi_v1_allocator& allocator) noexcept : entries(allocator) {}

  std::atomic<uint32_t> refs{1};
  oru::types::vector_t<Entry> entries;
};

template <class Entry>
class CowSinkList {
 public:
  using Block = SinkBlock<Entry>;

  // The entries as they were when taken; holds the block while alive.
  class Snapshot {
   public:
    Snapshot() noexcept = default;
    explicit Snapshot(Block* block) noexcept : m_block(block) {}
    Snapshot(Snapshot&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    Snapshot& operator=(Snapshot&& other) noexcept {
      if (this != &other) {
        Drop(m_block);
        m_block = std::exchange(other.m_block, nullptr);
      }
      return *this;
    }
    ~Snapshot() { Drop(m_block); }

    const Entry* begin() const noexcept { return m_block != nullptr ? m_block->entries.begin() : nullptr; }
    const Entry* end() const noexcept { return m_block != nullptr ? m_block->entries.end() : nullptr; }
    uint32_t size() const noexcept { return m_block != nullptr ? m_block->entries.size() : 0; }
    bool empty() const noexcept { return size() == 0; }

   private:
    Block* m_block = nullptr;
  };

  explicit CowSinkList(oru::IAllocator* owner) noexcept : m_owner(owner) {}
  ~CowSinkList() { Drop(m_block); }
  CowSinkList(const CowSinkList&) = delete;
  CowSinkList& operator=(const CowSinkList&) = delete;

  void Add(const Entry& entry) {
    Block* replaced = nullptr;
    {
      std::lock_guard lock(m_mutex);
      if (m_block != nullptr && m_block->refs.load(std::memory_order_acquire) == 1) {
        m_block->entries.push_back(entry);
      } else {
        const uint32_t n = m_block != nullptr ? m_block->entries.size() : 0;
        Block* fresh = NewBlock(n + 1);
        if (m_block != nullptr) {
          for (const Entry& e : m_block->entries) fresh->entries.push_back(e);
          for (const Entry& e : fresh->entries) SinkOf(e)->AddRef();
        }
        fresh->entries.push_back(entry);
        replaced = std::exchange(m_block, fresh);
      }
      SinkOf(entry)->AddRef();
    }
    Drop(replaced);
  }

  // Removes the first entry that `matches` (every one when `all`); false when
  // none does.
  template <class Matches>
  bool Remove(Matches&& matches, bool all) {
    Block* replaced = nullptr;
    oru::IObject* single = nullptr;
    oru::types::vector_t<oru::IObject*> released;
    {
      std::lock_guard lock(m_mutex);
      if (m_block == nullptr) return false;
      uint32_t found = 0;
      for (const Entry& e : m_block->entries) {
        if (matches(e)) {
          ++found;
          if (!all) break;
        }
      }
      if (found == 0) return false;
      if (m_block->refs.load(std::memory_order_acquire) == 1) {
        auto& entries = m_block->entries;
        if (all) {
          released.reserve(found);  // the only step that may fail: nothing changed yet
          for (uint32_t i = entries.size(); i-- > 0;) {
            if (!matches(entries[i])) continue;
            released.push_back(SinkOf(entries[i]));
            entries.erase(entries.begin() + i);
          }
        } else {
          for (uint32_t i = 0; i < entries.size(); ++i) {
            if (!matches(entries[i])) continue;
            single = SinkOf(entries[i]);
            entries.erase(entries.begin() + i);
            break;
          }
        }
      } else {
        Block* fresh = NewBlock(m_block->entries.size() - found);
        bool skipped = false;
        for (const Entry& e : m_block->entries) {
          if ((all || !skipped) && matches(e)) {
            skipped = true;
            continue;
          }
          fresh->entries.push_back(e);
        }
        for (const Entry& e : fresh->entries) SinkOf(e)->AddRef();
        replaced = std::exchange(m_block, fresh);
      }
    }
    if (single != nullptr) single->Release();
    for (oru::IObject* sink : released) sink->Release();
    Drop(replaced);
    return true;
  }

  Snapshot Take() const noexcept {
    std::lock_guard lock(m_mutex);
    if (m_block != nullptr) m_block->refs.fetch_add(1, std::memory_order_relaxed);
    return Snapshot(m_block);
  }

 private:
  // A block with room for `capacity` entries; std::bad_alloc when there is
  // no memory, with nothing left behind.
  Block* NewBlock(uint32_t capacity) const {
    void* memory = m_owner.allocate(sizeof(Block), alignof(Block));
    if (memory == nullptr) throw std::bad_alloc();
    Block* block = ::new (memory) Block(m_owner);
    try {
      block->entries.reserve(capacity);
    } catch (...) {
      FreeBlock(block);
      throw;
    }
    return block;
  }

  static void FreeBlock(Block* block) noexcept {
    const oru::abi_v1_allocator allocator = block->entries.get_allocator();
    block->~Block();
    allocator.deallocate(block);
  }

  // Gives back one count; the last releases every sink and frees the block.
  static void Drop(Block* block) noexcept {
    if (block == nullptr || block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (const Entry& e : block->entries) SinkOf(e)->Release();
    FreeBlock(block);
  }

  oru::abi_v1_allocator m_owner;
  Block* m_block = nullptr;  // null: no sinks
  mutable std::mutex m_mutex;
};

}  // namespace detail

// Sinks in subscription order, duplicates allowed. A sink is given as the
// events interface pointer that the firing party calls, seen as IObject.
class EventSinkList {
 public:
  using Snapshot = detail::CowSinkList<oru::IObject*>::Snapshot;

  // Snapshots come from `owner` (held), or from the process heap.
  explicit EventSinkList(oru::IAllocator* owner = nullptr) noexcept : m_list(owner) {}

  // Adds the sink at the end with a reference: 0. A null sink: 0x80000046.
  oru::result_t Subscribe(oru::IObject* sink) {
    if (sink == nullptr) return oru::eInvalidArgument;
    m_list.Add(sink);
    return oru::sOk;
  }
  // Removes the first entry of the sink and drops its reference: 0, or
  // 0x8000004C when the sink is not in the list.
  oru::result_t Unsubscribe(oru::IObject* sink) {
    return m_list.Remove([sink](oru::IObject* e) { return e == sink; }, false) ? oru::sOk : oru::eNotFound;
  }
  // The sinks now, for one delivery.
  Snapshot TakeSnapshot() const noexcept { return m_list.Take(); }

 private:
  detail::CowSinkList<oru::IObject*> m_list;
};

class KeyedSinkList {
 public:
  using Snapshot = detail::CowSinkList<KeyedSink>::Snapshot;

  explicit KeyedSinkList(oru::IAllocator* owner = nullptr) noexcept : m_list(owner) {}

  // Adds the pair at the end (duplicates allowed): 0. A null sink: 0x80000046.
  oru::result_t Subscribe(oru::types::serid_t serid, oru::IObject* sink) {
    if (sink == nullptr) return oru::eInvalidArgument;
    m_list.Add(KeyedSink{serid, sink});
    return oru::sOk;
  }
  // Removes every pair of the sink, whatever its id: 0, or 0x8000004C when
  // there was none.
  oru::result_t Unsubscribe(oru::IObject* sink) {
    return m_list.Remove([sink](const KeyedSink& e) { return e.sink == sink; }, true) ? oru::sOk
                                                                                        : oru::eNotFound;
  }
  Snapshot TakeSnapshot() const noexcept { return m_list.Take(); }

 private:
  detail::CowSinkList<KeyedSink> m_list;
};

// The subscription interface of an event source: slot 3 subscribes a sink,
// slot 4 unsubscribes it.
template <oru::iid_t Iid>
struct ISinkSubscription : oru::IObject {
  static constexpr oru::iid_t iid = Iid;

  virtual oru::result_t Subscribe(oru::IObject* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(oru::IObject* sink) = 0;  // slot 4

 protected:
  ~ISinkSubscription() = default;
};

// A subscription interface over an EventSinkList, for a class to list among
// its interfaces: oru::ObjectImpl<ILogic, SinkSubscriptionImpl<IFooSubscription>>.
// The owner fires over sinks().
template <class Subscription>
class SinkSubscriptionImpl : public Subscription {
 public:
  oru::result_t Subscribe(oru::IObject* sink) override { return m_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_sinks.Unsubscribe(sink); }

  const EventSinkList& sinks() const noexcept { return m_sinks; }

 protected:
  SinkSubscriptionImpl() noexcept = default;
  ~SinkSubscriptionImpl() = default;

 private:
  EventSinkList m_sinks;
};

}  // namespace product_platform
