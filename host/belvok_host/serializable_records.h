// The serializable records the root object makes, copies and destroys by
// serialization id (root object slots 30, 31, 32 and 48 of
// core/serializable.h): the settings structures of core/bl_settings.h with
// their defaults. Records live until destroyed or until the store goes.
// Thread-safe; no lock is held while a record is made, copied or destroyed,
// since those may come back for records they hold.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "runtime/serializable.h"

namespace belvok_host {

class RecordStore {
 public:
  RecordStore() = default;
  // Destroys the records left.
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // A new record of `serid` with its defaults: 0, or 0x8000004C for an id
  // this host does not know and 0x80000041 when memory runs out (*out null).
  oru::result_t Create(uint32_t serid, cSerializable** out);
  // 0x80000046 for a record this store did not make.
  oru::result_t Destroy(cSerializable* record);
  // Makes *holder (of the source's id) when it is empty, then copies the
  // source into it exactly; the copy's result. 0x80000046 for a missing
  // holder or source, or a held record the store did not make.
  oru::result_t Copy(cSerializable** holder, const cSerializable* source);
  // A record of `serid` with its defaults made in the caller's memory of
  // `size` bytes (an element of a framework vector), not kept by the store:
  // 0x8000004C for an unknown id, 0x80000046 when the place is too small.
  oru::result_t ConstructAt(uint32_t serid, void* place, uint32_t size);
  // Runs the destructor of a record made by ConstructAt; the memory stays.
  oru::result_t DestroyAt(cSerializable* record);
  // 0 for a record this store made, else 0x80000042.
  oru::result_t Adopt(cSerializable* record);

  bool Owns(const cSerializable* record) const;
  size_t Count() const;
  // Whether `serid` is a serializable class of this host (a record with a
  // table), not only a type described by field records.
  static bool IsClass(uint32_t serid) noexcept;

 private:
  using Deleter = void (*)(cSerializable*);

  mutable std::mutex m_mutex;
  std::map<const cSerializable*, Deleter> m_records;
};

}  // namespace belvok_host
