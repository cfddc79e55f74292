#include "statistics/belvok_structures.h"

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

}  // namespace statistics::belvok_structures
