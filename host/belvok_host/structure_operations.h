// The root's comparison of two serialisable structures (system slot 46) and
// the size of a type (system slot 47), over the field records of slot 29
// (root_services.h). Plain types have their fixed sizes; a structure type's
// size is known once added. Two structures compare equal when they are of
// one type and each field described by the type's records is equal: texts
// by their characters, vectors and buffers by their bytes, embedded and
// pointed-to structures field by field, anything else by its bytes. A type
// without records is not comparable (0x800000C5). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace belvok_host {

class BelvokRoot;

class StructureTypes {
 public:
  void AddTypeSize(uint32_t type, uint32_t size);
  // 0 when unknown.
  uint32_t TypeSize(uint32_t type) const;

 private:
  mutable std::mutex m_mutex;
  std::map<uint32_t, uint32_t> m_sizes;
};

// Installs the slots on a new root (from InstallHostFeatures).
void InstallStructureOperations(BelvokRoot& root);
// The types of a root they were installed on; null for another.
std::shared_ptr<StructureTypes> StructureTypesOf(const BelvokRoot& root);

}  // namespace belvok_host
