#include "runtime/belvok_objects.h"

#include "runtime/result.h"

namespace bv_oru {
namespace {

oru::result_t NotImplementedOperation() { return oru::eNotImplemented; }

struct OperationTable {
  belvok::Operation slots[128];
};

}  // namespace

const belvok::Operation* PendingOperationTable() noexcept {
  static const OperationTable table = [] {
    OperationTable t{};
    for (auto& slot : t.slots) slot = reinterpret_cast<belvok::Operation>(&NotImplementedOperation);
    return t;
  }();
  return table.slots;
}

void* AllocateFromParent(belvok::ObjectRef* parent, uint32_t size) noexcept {
  if (parent == nullptr) return nullptr;
  void* block = nullptr;
  auto alloc = belvok::SystemOperation<belvok::AllocOp>(parent, belvok::kOpAlloc);
  if (alloc(belvok::SystemOf(parent), &block, size) < 0 || block == nullptr) return nullptr;
  std::memset(block, 0, size);
  return block;
}

}  // namespace bv_oru
