// The host's in-memory I/O objects, JSON storages over them, and the
// storage serializer that writes a described structure into any storage.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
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
  // A read-only storage over the one UTF-8 JSON document `io` holds from its
  // start: objects and arrays as nodes, everything else as values. A
  // malformed document gives 0x80000046. The flags and the options (null
  // allowed) are the reader's own.
  virtual result_t OpenJsonStorage2(IIO* io, bool flag1, const JsonStorageOptions* options, bool flag2,
                                    IStorage** storage) = 0;  // slot 4

 protected:
  ~IJsonStorageFactory2() = default;
};

// The JSON storages of the module's own helpers: a storage whose Flush
// writes one JSON document into the I/O object.
struct IJsonStorageFactory : IObject {
  static constexpr iid_t iid = 0x2D52630A;

  virtual result_t CreateJsonStorage(IIO* io, const JsonStorageOptions* options, IStorage** storage) = 0;  // slot 3
  // A read-only storage over a JSON document; the module passes mode 1.
  virtual result_t OpenJsonStorage(IIO* io, uint32_t mode, const JsonStorageOptions* options,
                                   IStorage** storage) = 0;  // slot 4

 protected:
  ~IJsonStorageFactory() = default;
};

// Where a serializer's failure happened: the structure's and the field's
// name, and the element's index in a vector (0xFFFFFFFF outside one).
struct ISerializationErrorInfo : IObject {
  static constexpr iid_t iid = 0xFEC74DE4;

  virtual result_t Reserved3() = 0;  // slot 3
  virtual result_t GetErrorInfo(string8_t* object_name, string8_t* field_name, uint32_t* index) = 0;  // slot 4

 protected:
  ~ISerializationErrorInfo() = default;
};

// Writes a described structure into a storage node and reads it back: plain
// fields as values, structures and vectors as child nodes, by the
// descriptor's field names. A described value is a holder that owns
// nothing. On failure *error (when `error` is given) receives an object
// answering ISerializationErrorInfo, with a reference for the caller.
struct IStorageSerializer2 : IObject {
  static constexpr iid_t iid = 0x7CC64BFF;

  virtual result_t Serialize(const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode,
                             IObject** error) = 0;  // slot 3
  // Into the holder's value, of its descriptor; fields the storage does not
  // hold keep their values.
  virtual result_t Deserialize(const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode,
                               IObject** error) = 0;  // slot 4

 protected:
  ~IStorageSerializer2() = default;
};

// The module's name for the same interface.
using IStorageSerializer = IStorageSerializer2;

struct IStorageSerializerFactory : IObject {
  static constexpr iid_t iid = 0xE2F30FB9;

  // The module passes 0, 1.
  virtual result_t CreateStorageSerializer(uint32_t reserved, uint32_t version,
                                           IStorageSerializer2** serializer) = 0;  // slot 3

 protected:
  ~IStorageSerializerFactory() = default;
};

}  // namespace oru
