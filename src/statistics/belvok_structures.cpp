/*
 * Reaches the older framework through its root object to compare two structures, look up a type's
 * field records or size, and compare two framework objects. Each exported call that needs the root
 * fetches it afresh and turns a missing one into its own failure answer: an error code, null, 0 or
 * false. Operations are looked up on an object by a constant and called with that object's system
 * part first. ObjectsEqual also reads properties and locks data on the objects themselves, not on
 * the root.
 */
#include "statistics/belvok_structures.h"

#include <cstring>

#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "runtime/belvok_root.h"
#include "statistics/public/belvok_structure_operations.h"

namespace statistics::belvok_structures {

oru::result_t Compare(const cSerializable* a, const cSerializable* b) noexcept {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return static_cast<oru::result_t>(0x80000040);
  return belvok::SystemOperation<belvok::CompareStructuresOp>(root, belvok::kOpCompareStructures)(
      belvok::SystemOf(root), a, b, 0xFFFFFFFF, 0);
}

const oru::SerFieldDescriptor* FieldRecordsOf(uint32_t type) noexcept {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return nullptr;
  const oru::SerFieldDescriptor* records = nullptr;
  const auto get = belvok::SystemOperation<belvok::GetFieldRecordsOp>(root, belvok::kOpGetFieldRecords);
  // The output pointer is dropped on failure, so a caller sees null and not whatever the call may
  // have left there.
  if (get(belvok::SystemOf(root), type, &records) < 0) return nullptr;
  return records;
}

uint32_t SizeOf(uint32_t type) noexcept {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return 0;
  uint32_t size = 0;
  const auto get = belvok::SystemOperation<belvok::GetTypeSizeOp>(root, belvok::kOpGetTypeSize);
  if (get(belvok::SystemOf(root), type, &size) < 0) return 0;
  return size;
}

namespace {

uint32_t Uint32Property(belvok::ObjectRef* object, uint32_t id) noexcept {
  return belvok::SystemOperation<belvok::ReadUint32PropertyOp>(object, belvok::kOpReadUint32Property)(
      belvok::SystemOf(object), id);
}

// Locked for as long as it lives.
class LockedData {
 public:
  explicit LockedData(belvok::ObjectRef* object) noexcept : m_object(object) {
    const auto lock = belvok::SystemOperation<belvok::LockObjectDataOp>(object, belvok::kOpLockObjectData);
    // A failed lock is remembered and not thrown; callers must ask locked() before they use
    // data().
    m_locked = oru::Succeeded(lock(belvok::SystemOf(object), &m_data));
  }
  ~LockedData() {
    // Only a lock that succeeded is undone, so each successful lock is paired with one unlock.
    if (m_locked) {
      belvok::SystemOperation<belvok::UnlockObjectDataOp>(m_object, belvok::kOpUnlockObjectData)(
          belvok::SystemOf(m_object));
    }
  }
  // A copy would unlock the same object a second time.
  LockedData(const LockedData&) = delete;
  LockedData& operator=(const LockedData&) = delete;
  bool locked() const noexcept { return m_locked; }
  // Null for an empty object.
  const void* data() const noexcept { return m_data; }

 private:
  belvok::ObjectRef* m_object;
  const void* m_data = nullptr;
  bool m_locked = false;
};

}  // namespace

bool ObjectsEqual(belvok::ObjectRef* a, belvok::ObjectRef* b) noexcept {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return false;
  // Cheap test first: objects of differing identity are told apart without locking any data.
  if (Uint32Property(a, belvok::kPropertyObjectIdentity) != Uint32Property(b, belvok::kPropertyObjectIdentity)) {
    return false;
  }
  const auto check = belvok::SystemOperation<belvok::CheckObjectInterfaceOp>(root, belvok::kOpCheckObjectInterface);
  const oru::result_t kind = check(belvok::SystemOf(root), a, belvok::kInterfaceDataObject);
  if (kind == oru::sOk) {
    const uint32_t size = Uint32Property(a, belvok::kPropertyDataSize);
    if (size != Uint32Property(b, belvok::kPropertyDataSize)) return false;
    // Both locks last until the return, so the two buffers stay locked while memcmp reads them.
    const LockedData x(a);
    const LockedData y(b);
    if (!x.locked() || !y.locked()) return false;
    // Two empty objects are equal here, before the null test below, which would call them
    // different.
    if (size == 0) return true;
    return x.data() != nullptr && y.data() != nullptr && std::memcmp(x.data(), y.data(), size) == 0;
  }
  // Only the answer "wrong interface" leads on to the string test; another failure says nothing
  // about the kind and counts as different.
  if (kind != belvok::kWrongObjectInterface) return false;
  if (check(belvok::SystemOf(root), a, belvok::kInterfaceStringObject) != oru::sOk) return false;
  return belvok::SystemOperation<belvok::CompareStringObjectOp>(a, belvok::kOpCompareStringObject)(
             belvok::SystemOf(a), b) == oru::sOk;
}

}  // namespace statistics::belvok_structures
