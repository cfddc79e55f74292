#include "common/belvok_uint32_vector.h"

#include <cstring>

#include "runtime/belvok_abi.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace {

constexpr oru::result_t kNotInitialized = oru::MakeResult(0x8000006B);

}  // namespace

oru::result_t cUInt32Vector::reserve(uint32_t n) noexcept {
  if (n <= capacity / sizeof(uint32_t)) return oru::sOk;
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return kNotInitialized;
  // The heap counts in 32 bits.
  const uint64_t bytes = uint64_t{n} * sizeof(uint32_t);
  if (bytes > UINT32_MAX) return oru::eOutOfMemory;
  void* block = nullptr;
  auto alloc = belvok::SystemOperation<belvok::AllocOp>(root, belvok::kOpAlloc);
  const oru::result_t rc = alloc(belvok::SystemOf(root), &block, static_cast<uint32_t>(bytes));
  if (oru::Failed(rc)) return rc;
  if (block == nullptr) return oru::eOutOfMemory;
  if (data != nullptr && size != 0) std::memcpy(block, data, count() * sizeof(uint32_t));
  if (data != nullptr) belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), data);
  data = static_cast<uint32_t*>(block);
  capacity = static_cast<uint32_t>(bytes);
  return oru::sOk;
}

void cUInt32Vector::free() noexcept {
  if (data == nullptr) return;
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return;
  belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), data);
  data = nullptr;
  size = 0;
  capacity = 0;
}
