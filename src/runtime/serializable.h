// The older framework's serializable structures: the base cSerializable and
// its family template, the framework vector of structures, and
// bv_oru::SerializablePtr, the holder of one structure the framework's root
// object made. The root's record operations are declared here too.
//
// Everything is defined in this header (inline), so that the framework's host
// compiles the very same definitions as the module without linking it.
//
// Structures are plain values owned by one thread at a time. Their strings
// and vectors live on the root heap of bv_oru::GetBelvokRoot(); held
// structures are made and destroyed by that root. A structure is copied only
// through Assign/CopyFields, never by C++ copying, and never copies its
// header word.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/belvok_abi.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

class cSerializable;

namespace belvok {

// Object-table slots of the root for serializable records.
inline constexpr uint32_t kOpCreateRecord = 30;
inline constexpr uint32_t kOpDestroyRecord = 31;
inline constexpr uint32_t kOpCopyRecord = 32;
inline constexpr uint32_t kOpAdoptRecord = 48;

// Slot 30: *out = a new record of `serid` with its defaults; null and
// 0x8000004C for an id the root does not know.
using CreateRecordOp = result_t (*)(ObjectRef* self, uint32_t serid, cSerializable** out);
// Slot 31: destroys a record the root made.
using DestroyRecordOp = result_t (*)(ObjectRef* self, cSerializable* record);
// Slot 32: copies `source` into the record *holder, which is first made (of
// the source's id) when the holder is empty.
using CopyRecordOp = result_t (*)(ObjectRef* self, cSerializable** holder, const cSerializable* source);
// Slot 48: a holder takes over `record`; 0 for a record the root made.
using AdoptRecordOp = result_t (*)(ObjectRef* self, cSerializable* record);

// Assign of a structure the source is not based on, when an exact type was
// asked.
inline constexpr result_t kAssignNotExact = oru::MakeResult(0x800000C0);
// The id every structure is based on.
inline constexpr uint32_t kAnySerId = 0xFFFFFFFF;

}  // namespace belvok

// The base of the family. Slots 0–4 are what each class answers; 5–11 are
// the family's shared defaults, which the module never calls.
class cSerializable {
 public:
  cSerializable(const cSerializable&) = delete;
  cSerializable& operator=(const cSerializable&) = delete;

  virtual uint32_t GetSerId() const { return belvok::kAnySerId; }                              // slot 0
  virtual bool IsBasedOn(uint32_t id) const { return id == belvok::kAnySerId; }               // slot 1
  // Copies this class's fields from a source based on its id (not when
  // `check_only`) and answers 0; otherwise 0x800000C0 when `exact`, else the
  // base class's Assign, down to this one's 0x8000005D.
  virtual oru::result_t Assign(const cSerializable* source, bool exact, bool check_only) {  // slot 2
    return source == nullptr ? oru::eInvalidArgument : oru::eInvalidType;
  }
  virtual oru::result_t CopyTo(cSerializable* destination, bool exact) const {  // slot 3
    return destination == nullptr ? oru::eInvalidArgument : destination->Assign(this, exact, false);
  }
  virtual uint32_t GetSize() const { return sizeof(cSerializable); }  // slot 4
  virtual uint32_t Reserved5() const { return 0; }                     // slot 5
  virtual void Clear() {}                                              // slot 6
  virtual void Reinitialize() {}                                       // slot 7
  virtual void Reserved8() {}                                          // slot 8
  virtual void Reserved9() {}                                          // slot 9
  virtual uint32_t Reserved10() const { return 0; }                    // slot 10
  virtual uint32_t Reserved11() const { return 0; }                    // slot 11

  // The header word: 1 in every structure, never copied.
  uint32_t version = 1;

 protected:
  cSerializable() = default;
  // Destroyed as its own class only: the framework knows a structure by id.
  ~cSerializable() = default;
};

// A class of the family: Self with serialization id Id, based on Base. Self
// supplies CopyFields(const Self&) → result code, copying every field of its
// own and of its bases (but the header word).
template <class Self, class Base, uint32_t Id>
class cSerializableOf : public Base {
 public:
  static constexpr uint32_t eIID = Id;

  uint32_t GetSerId() const override { return Id; }
  bool IsBasedOn(uint32_t id) const override { return id == Id || Base::IsBasedOn(id); }
  oru::result_t Assign(const cSerializable* source, bool exact, bool check_only) override {
    if (source == nullptr) return oru::eInvalidArgument;
    if (source->IsBasedOn(Id)) {
      if (check_only) return oru::sOk;
      return static_cast<Self*>(this)->CopyFields(static_cast<const Self&>(*source));
    }
    if (exact) return belvok::kAssignNotExact;
    return Base::Assign(source, false, check_only);
  }
  uint32_t GetSize() const override { return sizeof(Self); }

 protected:
  cSerializableOf() = default;
  ~cSerializableOf() = default;
};

namespace bv_oru {

// The first failure of a run of copies.
inline void KeepFirstFailure(oru::result_t& kept, oru::result_t result) noexcept {
  if (oru::Failed(result) && oru::Succeeded(kept)) kept = result;
}

// The framework's string copy: the whole source. 0x80000041 when the heap
// refuses.
inline oru::result_t CopyString(cStringObj& to, const cStringObj& from) noexcept {
  if (&to == &from) return oru::sOk;
  return to.assign_substr(from, 0, belvok::kToEnd);
}

}  // namespace bv_oru

// The framework's vector of structures of class T: a block from the root
// heap, its used and allocated sizes in bytes. Elements are full structures,
// moved bitwise when the block grows (none of the family points into
// itself). When full it grows to 2n + 2 elements.
template <class T>
struct cVectorObj {
  T* data = nullptr;
  uint32_t used = 0;       // bytes
  uint32_t allocated = 0;  // bytes

  cVectorObj() = default;
  ~cVectorObj() { Free(); }
  cVectorObj(const cVectorObj&) = delete;
  cVectorObj& operator=(const cVectorObj&) = delete;

  uint32_t size() const noexcept { return used / sizeof(T); }
  uint32_t capacity() const noexcept { return allocated / sizeof(T); }
  bool empty() const noexcept { return used == 0; }
  T& operator[](uint32_t i) noexcept { return data[i]; }
  const T& operator[](uint32_t i) const noexcept { return data[i]; }
  T* begin() noexcept { return data; }
  T* end() noexcept { return data + size(); }
  const T* begin() const noexcept { return data; }
  const T* end() const noexcept { return data + size(); }

  // A new default element at the end; null (nothing changed) when the heap
  // refuses.
  T* Append() noexcept {
    if (size() == capacity() && oru::Failed(Grow(2 * uint64_t{capacity()} + 2))) return nullptr;
    T* element = ::new (static_cast<void*>(data + size())) T();
    used += sizeof(T);
    return element;
  }

  // Destroys the last elements until `n` are left.
  void Truncate(uint32_t n) noexcept {
    while (size() > n) {
      used -= sizeof(T);
      data[size()].T::~T();  // the element is a T exactly: no virtual call wanted
    }
  }

  // Destroys every element and gives the block back.
  void Free() noexcept {
    Truncate(0);
    if (data == nullptr) return;
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (root != nullptr) {
      belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), data);
    }
    data = nullptr;
    allocated = 0;
  }

  // As many elements as the source, each with its fields. The first failure
  // (0x80000041 when the heap refuses) is answered; what could be copied is.
  oru::result_t CopyFrom(const cVectorObj& source) noexcept {
    if (&source == this) return oru::sOk;
    oru::result_t result = oru::sOk;
    Truncate(source.size());
    while (size() < source.size()) {
      if (Append() == nullptr) {
        result = oru::eOutOfMemory;
        break;
      }
    }
    for (uint32_t i = 0; i < size(); ++i) bv_oru::KeepFirstFailure(result, data[i].CopyFields(source[i]));
    return result;
  }

  // Room for `count` elements: nothing when there is room (0); else exactly
  // count elements' bytes from the root heap take the content byte for byte
  // and the old block is freed. The heap's code (0x8000006B without a root)
  // and nothing changed on failure. Never shrinks.
  oru::result_t Reserve(uint32_t count) noexcept {
    if (count <= capacity()) return oru::sOk;
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (root == nullptr) return oru::MakeResult(0x8000006B);
    const uint64_t bytes = uint64_t{count} * sizeof(T);
    if (bytes > UINT32_MAX) return oru::eOutOfMemory;
    void* block = nullptr;
    const oru::result_t rc = belvok::SystemOperation<belvok::AllocOp>(root, belvok::kOpAlloc)(
        belvok::SystemOf(root), &block, static_cast<uint32_t>(bytes));
    if (oru::Failed(rc)) return rc;
    if (block == nullptr) return oru::eOutOfMemory;
    if (data != nullptr) {
      MoveBytes(block, data, used);
      belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), data);
    }
    data = static_cast<T*>(block);
    allocated = static_cast<uint32_t>(bytes);
    return oru::sOk;
  }

  // The byte move of a growth; the ranges may overlap.
  static void MoveBytes(void* target, const void* source, size_t bytes) noexcept {
    if (bytes != 0) std::memmove(target, source, bytes);
  }

  // A new default element at the end, the list first reserving 2n + 2
  // elements when full (so 2, 6, 14, 30, ...); null when that fails.
  T* AppendEmpty() noexcept {
    if (size() == capacity() && oru::Failed(Reserve(static_cast<uint32_t>(2 * uint64_t{capacity()} + 2)))) {
      return nullptr;
    }
    T* element = ::new (static_cast<void*>(data + size())) T();
    used += sizeof(T);
    return element;
  }

  // As CopyFrom, but a vector too small first moves into a block of exactly
  // the source's count; when that block cannot be had, the heap's code
  // (0x8000006B without a root) and nothing changed.
  oru::result_t AssignExact(const cVectorObj& source) noexcept {
    if (&source == this) return oru::sOk;
    const uint32_t n = source.size();
    if (n > capacity()) {
      belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
      if (root == nullptr) return oru::MakeResult(0x8000006B);
      const uint64_t bytes = uint64_t{n} * sizeof(T);
      if (bytes > UINT32_MAX) return oru::eOutOfMemory;
      void* block = nullptr;
      const oru::result_t rc = belvok::SystemOperation<belvok::AllocOp>(root, belvok::kOpAlloc)(
          belvok::SystemOf(root), &block, static_cast<uint32_t>(bytes));
      if (oru::Failed(rc)) return rc;
      if (block == nullptr) return oru::eOutOfMemory;
      if (data != nullptr) {
        if (used != 0) std::memcpy(block, static_cast<void*>(data), used);
        belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), data);
      }
      data = static_cast<T*>(block);
      allocated = static_cast<uint32_t>(bytes);
    }
    oru::result_t result = oru::sOk;
    const uint32_t kept = size() < n ? size() : n;
    for (uint32_t i = 0; i < kept; ++i) bv_oru::KeepFirstFailure(result, data[i].CopyFields(source[i]));
    Truncate(n);
    while (size() < n) {
      T* element = ::new (static_cast<void*>(data + size())) T();
      used += sizeof(T);
      bv_oru::KeepFirstFailure(result, element->CopyFields(source[size() - 1]));
    }
    return result;
  }

 private:
  oru::result_t Grow(uint64_t elements) noexcept {
    const uint64_t bytes = elements * sizeof(T);
    if (bytes > UINT32_MAX) return oru::eOutOfMemory;
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (root == nullptr) return oru::eOutOfMemory;
    void* block = nullptr;
    const oru::result_t rc = belvok::SystemOperation<belvok::ReallocOp>(root, belvok::kOpRealloc)(
        belvok::SystemOf(root), &block, data, static_cast<uint32_t>(bytes));
    if (oru::Failed(rc) || block == nullptr) return oru::eOutOfMemory;
    data = static_cast<T*>(block);
    allocated = static_cast<uint32_t>(bytes);
    return oru::sOk;
  }
};

namespace bv_oru {

// One structure owned by the framework's root (null when empty). Going away
// destroys what it holds.
class SerializablePtr {
 public:
  SerializablePtr() = default;
  ~SerializablePtr() { Reset(); }
  SerializablePtr(const SerializablePtr&) = delete;
  SerializablePtr& operator=(const SerializablePtr&) = delete;

  cSerializable* get() const noexcept { return m_object; }
  cSerializable* operator->() const noexcept { return m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }

  // Root operation 31 with the held structure, then empty. Without a root
  // the structure cannot be given back and is only forgotten.
  void Reset() noexcept {
    if (m_object == nullptr) return;
    if (belvok::ObjectRef* root = GetBelvokRoot()) {
      belvok::ObjectOperation<belvok::DestroyRecordOp>(root, belvok::kOpDestroyRecord)(root, m_object);
    }
    m_object = nullptr;
  }

  // Adopt: holds `object` (which the root made) through root operation 48;
  // the object already held is 0 at once. Copy: a copy of `object` through
  // root operation 32, after destroying a held structure of another id.
  // 0x80000040 without a root, 0x80000046 for nothing to copy.
  oru::result_t Assign(cSerializable* object, bool adopt) noexcept {
    if (adopt) {
      if (object == m_object) return oru::sOk;
      Reset();
      m_object = object;
      if (object == nullptr) return oru::sOk;
      belvok::ObjectRef* root = GetBelvokRoot();
      if (root == nullptr) return oru::eUnexpected;
      return belvok::ObjectOperation<belvok::AdoptRecordOp>(root, belvok::kOpAdoptRecord)(root, object);
    }
    if (object == nullptr) return oru::eInvalidArgument;
    if (object == m_object) return oru::sOk;
    if (m_object != nullptr && m_object->GetSerId() != object->GetSerId()) Reset();
    belvok::ObjectRef* root = GetBelvokRoot();
    if (root == nullptr) return oru::eUnexpected;
    return belvok::ObjectOperation<belvok::CopyRecordOp>(root, belvok::kOpCopyRecord)(root, &m_object, object);
  }

  // A new record of `serid` from root operation 30, after destroying the
  // held one; the root's code (0x80000040 without a root) and empty on
  // failure.
  oru::result_t Create(uint32_t serid) noexcept {
    Reset();
    belvok::ObjectRef* root = GetBelvokRoot();
    if (root == nullptr) return oru::eUnexpected;
    cSerializable* made = nullptr;
    const oru::result_t rc =
        belvok::ObjectOperation<belvok::CreateRecordOp>(root, belvok::kOpCreateRecord)(root, serid, &made);
    if (oru::Failed(rc)) return rc;
    if (made == nullptr) return oru::eUnexpected;
    m_object = made;
    return oru::sOk;
  }

  // An empty other empties this one; otherwise whether the copy did not fail.
  bool CopyFrom(const SerializablePtr& other) noexcept {
    if (other.m_object == nullptr) {
      Reset();
      return true;
    }
    return oru::Succeeded(Assign(other.m_object, false));
  }

 private:
  cSerializable* m_object = nullptr;
};

}  // namespace bv_oru
