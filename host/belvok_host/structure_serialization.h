// The root's structure serialisation (object-table slots 33 and 34 of
// core/public/belvok_object_ops.h) in this host's own binary form, by the
// field records the root describes its types with:
//   u32 0x5A425331, u32 serid, u32 body size, then the fields in record
//   order: 1-, 2- and 4-byte values and raw blocks as their bytes, a string
//   as u32 length and its UTF-16 units, a nested structure (or a base
//   type's record) as its fields, a vector whose record has a vector helper
//   (flag 0x2000) as u32 count and its elements, each as a field of the
//   record's type.
// The form carries nothing it could not read back: a type without records,
// a pointer, C-text or fixed-array field, or a vector without a helper
// answers 0x80000042 and writes nothing.
// Reading checks the whole input before writing any field, so bad bytes
// (0x8000005C) leave an existing structure as it was; reading into a
// structure of another type answers 0x80000046. Thread-safe as far as the
// structure is not changed meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/result.h"
#include "runtime/serializable.h"

namespace belvok_host {

class BelvokRoot;
class RootServices;

inline constexpr uint32_t kSerializedMagic = 0x5A425331;
inline constexpr oru::result_t kBadSerializedData = oru::MakeResult(0x8000005C);

oru::result_t SerializeStructure(const RootServices& services, const cSerializable* structure, uint32_t serid,
                                 std::vector<uint8_t>* out);
// Into *out, or into a new record of the root's store when *out is null
// (destroyed again when reading fails).
oru::result_t DeserializeStructure(BelvokRoot& root, const RootServices& services, const uint8_t* data,
                                   uint32_t size, cSerializable** out);

// Installs slots 33 and 34 on a new root (from InstallHostFeatures, after
// the root services).
void InstallStructureSerialization(BelvokRoot& root);

}  // namespace belvok_host
