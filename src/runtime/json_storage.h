// The host's in-memory I/O objects, JSON storages over them, and the
// storage serializer that writes a described structure into any storage.
#pragma once

#include <cstdint>

#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/istorage.h"
#include "runtime/ser_descriptor.h"

namespace oru {

// The options block of IJsonStorageFactory2: two words of all ones, the
// caller's flag byte, a zero byte.
struct JsonStorageOptions {
  uint32_t word0 = 0xFFFFFFFF;
  uint32_t word1 = 0xFFFFFFFF;
  uint8_t flag = 0;
  uint8_t reserved = 0;
};

struct IJsonStorageFactory2 : IObject {
  static constexpr iid_t iid = 0xFA2D0570;

  // A storage (a node tree) that Flush writes into `io` as one JSON
  // document. `mode` 1 starts a new document.
  virtual result_t CreateJsonStorage(IIO* io, const JsonStorageOptions* options, uint32_t mode,
                                     IStorage** storage) = 0;  // slot 3

 protected:
  ~IJsonStorageFactory2() = default;
};

// Writes a described structure into a storage node: plain fields as values,
// structures and vectors as child nodes, by the descriptor's field names.
struct IStorageSerializer2 : IObject {
  static constexpr iid_t iid = 0x7CC64BFF;

  // `error` may be null; the module passes mode 0 and no error.
  virtual result_t Serialize(const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode,
                             IObject** error) = 0;  // slot 3

 protected:
  ~IStorageSerializer2() = default;
};

struct IStorageSerializerFactory : IObject {
  static constexpr iid_t iid = 0xE2F30FB9;

  // The module passes 0, 1.
  virtual result_t CreateStorageSerializer(uint32_t reserved, uint32_t version,
                                           IStorageSerializer2** serializer) = 0;  // slot 3

 protected:
  ~IStorageSerializerFactory() = default;
};

}  // namespace oru
