// JSON storages (IJsonStorageFactory2 0xFA2D0570, and IJsonStorageFactory
// 0x2D52630A over it) and the storage serializer (0x7CC64BFF, and its
// factory 0xE2F30FB9) that writes described structures into any storage and
// reads them back.
//
// A JSON storage is a node tree in memory; Flush on any of its nodes writes
// the whole tree into its I/O object from the start as one compact UTF-8
// JSON document. A node is an object of its values and children in the
// order they were first set or made; a node whose entries are named "0",
// "1", ... in order is an array. Values: bool as true/false, numbers as
// numbers (a double that is not finite as null), date-times as ISO-8601 UTC
// texts, texts as strings (bytes that are not UTF-8 become U+FFFD), byte
// vectors as strings of lower-case hex digits, empty and null as null.
// Objects and structures are not kept as values (0x8000005D). Names of
// children and values compare exactly. The options are accepted as given.
//
// The storage serializer writes each field of a structure under its name:
// plain fields as values of their type (u8, u16, u32, u64, bool, date-time,
// texts, variants), byte vectors and byte arrays (and fields with their own
// serializer) as byte vectors, nested structures and holders as child
// nodes, other vectors as child nodes with one entry per element named by
// its index. Absent optionals, null pointers and empty holders are left
// out.
//
// Host objects, not counted in the module object count. A storage's nodes
// share one lock; the serializer is stateless. Thread-safe.
#pragma once

#include <memory>

#include "runtime/json_storage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// The member of a node that names the serid of the structure an empty
// holder receives.
inline constexpr const char* kStructureTypeMember = "$type";

class JsonStorageFactory final : public oru::UncountedObjectImpl<oru::IJsonStorageFactory2> {
 public:
  static oru::objptr_t<JsonStorageFactory> Create();

  // Mode 1 (a new document) only; others give 0x80000042. A null I/O
  // object or options block gives 0x80000046.
  oru::result_t CreateJsonStorage(oru::IIO* io, const oru::JsonStorageOptions* options, uint32_t mode,
                                  oru::IStorage** storage) override;
  // Reads the whole I/O object as one document whose root is an object or
  // an array (RFC 8259, UTF-8, an optional byte-order mark). Strings become
  // 8-bit texts, integers 64-bit numbers (signed when negative), other
  // numbers doubles. The storage is read-only: writing calls answer
  // 0x80000045. Malformed text, a number beyond a double's range, or text
  // nested deeper than 64 levels gives 0x80000046; the I/O object's failure
  // is returned as it is.
  oru::result_t OpenJsonStorage2(oru::IIO* io, bool flag1, const oru::JsonStorageOptions* options, bool flag2,
                                 oru::IStorage** storage) override;

 private:
  JsonStorageFactory() = default;
  ~JsonStorageFactory() override = default;
};

class StorageSerializer final : public oru::UncountedObjectImpl<oru::IStorageSerializer2> {
 public:
  static oru::objptr_t<StorageSerializer> Create(IMetaInfoProvider* provider);

  // Modes 0, 1, 4 and 5 (others: 0x80000042), all read and written alike.
  // A failure hands out, through `error` when given, an object answering
  // ISerializationErrorInfo (0xFEC74DE4) with the innermost structure and
  // field names and the index of the innermost vector element.
  oru::result_t Serialize(const oru::anydescrptr_holder_t<>* value, oru::IStorage* storage, uint32_t mode,
                          oru::IObject** error) override;
  // Reads what Serialize wrote: values and children the storage does not
  // hold leave their fields alone; a vector gets the elements "0", "1", ...
  // up to the first one missing. Untyped structures and pointers are read
  // into only when they already hold a value. An empty holder (the one
  // given, or a holder field) receives a new structure of the type its node
  // names in the member "$type" (the serid as a number or a text such as
  // "0x6968246F"), made through the host's allocator; a node without it
  // gives 0x80000042, an unknown serid 0x80000076.
  oru::result_t Deserialize(const oru::anydescrptr_holder_t<>* value, oru::IStorage* storage, uint32_t mode,
                            oru::IObject** error) override;

 private:
  explicit StorageSerializer(IMetaInfoProvider* provider);
  ~StorageSerializer() override = default;

  const oru::objptr_t<IMetaInfoProvider> m_provider;
};

// The module's JSON storage factory (IJsonStorageFactory 0x2D52630A) over
// the engine of IJsonStorageFactory2: slot 3 makes a new document as the
// engine's mode 1 does; reading a document (slot 4) is not built yet and
// answers 0x80000043.
class JsonDocumentStorageFactory final : public oru::UncountedObjectImpl<oru::IJsonStorageFactory> {
 public:
  static oru::objptr_t<JsonDocumentStorageFactory> Create(oru::IJsonStorageFactory2* engine);

  oru::result_t CreateJsonStorage(oru::IIO* io, const oru::JsonStorageOptions* options,
                                  oru::IStorage** storage) override;
  oru::result_t OpenJsonStorage(oru::IIO* io, uint32_t mode, const oru::JsonStorageOptions* options,
                                oru::IStorage** storage) override;

 private:
  explicit JsonDocumentStorageFactory(oru::IJsonStorageFactory2* engine);
  ~JsonDocumentStorageFactory() override = default;

  const oru::objptr_t<oru::IJsonStorageFactory2> m_engine;
};

class StorageSerializerFactory final : public oru::UncountedObjectImpl<oru::IStorageSerializerFactory> {
 public:
  static oru::objptr_t<StorageSerializerFactory> Create(IMetaInfoProvider* provider);

  oru::result_t CreateStorageSerializer(uint32_t reserved, uint32_t version,
                                        oru::IStorageSerializer2** serializer) override;

 private:
  explicit StorageSerializerFactory(IMetaInfoProvider* provider);
  ~StorageSerializerFactory() override = default;

  const oru::objptr_t<IMetaInfoProvider> m_provider;
};

}  // namespace oru_host
