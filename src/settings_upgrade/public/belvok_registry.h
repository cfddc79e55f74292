// The older framework's settings registry and its byte streams as the
// settings upgrade and the framework's host see them: hierarchical keys with
// typed values, made through the root's object creation (system slot 45),
// given their properties, finished by system slot 20 and closed by 23; and
// the root's structure services over a registry path. Fixed towards the
// framework's host like runtime/belvok_abi.h: each operation gets the address
// of the table pointer it was taken from first.
//
// Paths are 8-bit text with "\\" between names, below a parent key (0 is the
// root key). Names compare without regard to ASCII case; a name longer than
// kMaxKeyNameLength characters is refused (0x80000046), never cut. Sizes are
// in bytes; a null buffer with size 0 asks for the size (*out_size) and
// answers 0; a buffer too small answers 0x80000044 with the size needed.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"
#include "runtime/result.h"
#include "runtime/ser_descriptor.h"

class cSerializable;

namespace belvok {

// ---- making the objects (root system slot 45: interface, plugin) ----

inline constexpr uint32_t kInterfaceRegistry = 13;
inline constexpr uint32_t kRegistryImplementation = 7;
inline constexpr uint32_t kInterfaceIo = 10;
// The kinds of IO object: over an oru::IIO stream, over a stream of the
// interface 0xDA9951FC, and a temporary one in memory.
inline constexpr uint32_t kIoOverStream = 0xA804;
inline constexpr uint32_t kIoOverStream2 = 0xA805;
inline constexpr uint32_t kIoTemporary = 0xF61A;
inline constexpr uint32_t kStream2Iid = 0xDA9951FC;

// A caller's byte stream that is not an oru::IIO, behind an IO of kind
// 0xA805: a registry is read from its start and written back over it.
struct IByteStream : oru::IObject {
  static constexpr oru::iid_t iid = kStream2Iid;

  // *read is 0 at the end.
  virtual result_t Read(void* buffer, uint32_t count, uint32_t* read) = 0;            // slot 3
  virtual result_t Write(const void* buffer, uint32_t count, uint32_t* written) = 0;  // slot 4
  // Bytes from the start.
  virtual result_t SetPosition(uint64_t position) = 0;  // slot 5
  // Cuts or grows the stream; the position stays.
  virtual result_t SetSize(uint64_t size) = 0;  // slot 6

 protected:
  ~IByteStream() = default;
};

// Pointer properties (system slot 64) and 32-bit properties (system slot 10).
inline constexpr uint32_t kPropertyIoStream = 0x30C02222;        // IO: the oru stream
inline constexpr uint32_t kPropertyRegistryIo = 0x23200053;      // registry: the IO object it is read from
inline constexpr uint32_t kPropertyRegistryReadOnly = 0x20601000;  // registry: 1 refuses changes
inline constexpr uint32_t kPropertyRegistryReserved = 0x20401003;  // registry: 0

// The registry's result for an absent key or value.
inline constexpr result_t kRegistryNotFound = oru::MakeResult(0x8000D002);
inline constexpr uint32_t kMaxKeyNameLength = 255;
// The root key's name at the head of every full path.
inline constexpr const char* kRootKeyName = "\\root key";

// Value types.
namespace reg_type {
inline constexpr uint32_t kRefused = 1;
inline constexpr uint32_t kUInt32 = 4;
inline constexpr uint32_t kUInt64 = 5;
inline constexpr uint32_t kUInt32b = 6;
inline constexpr uint32_t kText8 = 9;
inline constexpr uint32_t kText16 = 10;
inline constexpr uint32_t kBytes = 0x30;
inline constexpr uint32_t kStringObj = 0x38;  // data is a cStringObj*, stored as its 16-bit text
inline constexpr uint32_t kOruString = 0x40;  // data is an oru::string16_t*, stored as its 16-bit text
}  // namespace reg_type

// ---- registry object table ----

using RegKey = uint32_t;
inline constexpr RegKey kRegRootParent = 0;
inline constexpr RegKey kRegClosedKey = 0xFFFFFFFF;

inline constexpr uint32_t kRegOpenKey = 0;
inline constexpr uint32_t kRegOpenSubkeyByIndex = 1;
inline constexpr uint32_t kRegCloseKey = 3;
inline constexpr uint32_t kRegKeyPath = 4;
inline constexpr uint32_t kRegSubkeyName = 5;
inline constexpr uint32_t kRegGetValue = 6;
inline constexpr uint32_t kRegGetValueByIndex = 7;
inline constexpr uint32_t kRegValueName = 8;
inline constexpr uint32_t kRegSetValue = 9;
inline constexpr uint32_t kRegSubkeyCount = 11;
inline constexpr uint32_t kRegValueCount = 12;
inline constexpr uint32_t kRegDeleteKey = 13;
inline constexpr uint32_t kRegDeleteValue = 15;
inline constexpr uint32_t kRegCopyKey = 18;
inline constexpr uint32_t kRegExport = 19;

// 0: *out = the key at `path` below `parent` (null or empty: the parent
// itself), made with its parents when `create` is 1.
using RegOpenKeyOp = result_t (*)(ObjectRef* self, RegKey* out, RegKey parent, const char* path, uint32_t create);
using RegOpenSubkeyByIndexOp = result_t (*)(ObjectRef* self, RegKey* out, RegKey parent, uint32_t index,
                                            uint32_t create);
using RegCloseKeyOp = result_t (*)(ObjectRef* self, RegKey key);
// 4: "\\root key\\a\\b" with its zero; `flag` 1.
using RegKeyPathOp = result_t (*)(ObjectRef* self, uint32_t* out_size, RegKey key, char* buffer, uint32_t size,
                                  uint32_t flag);
using RegSubkeyNameOp = result_t (*)(ObjectRef* self, uint32_t* out_size, RegKey key, uint32_t index, char* buffer,
                                     uint32_t size, uint32_t flag);
using RegGetValueOp = result_t (*)(ObjectRef* self, uint32_t* out_size, RegKey key, const char* name,
                                   uint32_t* out_type, void* buffer, uint32_t size);
using RegGetValueByIndexOp = result_t (*)(ObjectRef* self, uint32_t* out_size, RegKey key, uint32_t index,
                                          uint32_t* out_type, void* buffer, uint32_t size);
using RegValueNameOp = result_t (*)(ObjectRef* self, uint32_t* out_size, RegKey key, uint32_t index, char* buffer,
                                    uint32_t size);
// 9: the data's size must fit the type (4 for 4 and 6, 8 for 5, even for
// 16-bit text; 0x38 and 0x40 take the object, size ignored); type 1 and
// unknown types are refused (0x80000046).
using RegSetValueOp = result_t (*)(ObjectRef* self, RegKey key, const char* name, uint32_t type, const void* data,
                                   uint32_t size, uint32_t create);
using RegCountOp = result_t (*)(ObjectRef* self, uint32_t* out, RegKey key);
using RegDeleteOp = result_t (*)(ObjectRef* self, RegKey key, const char* name);
// 18: the source key's values and subkeys into the target key, the source's
// values replacing same-named ones, the target's others kept.
using RegCopyKeyOp = result_t (*)(ObjectRef* self, RegKey source, ObjectRef* target_registry, RegKey target);
// 19: the key at `path` with everything below it into the target's root key.
using RegExportOp = result_t (*)(ObjectRef* self, const char* path, ObjectRef* target_registry);

// ---- root object table: structures over a registry path ----

// 35 with a registry as the third word: the structure written at the path
// (values for plain fields, subkeys for nested structures, vector elements
// under "0000", "0001", ...). Other calls of slot 35 are the structure walk.
inline constexpr uint32_t kOpSerializeToRegistry = 35;
using SerializeToRegistryOp = result_t (*)(ObjectRef* self, const cSerializable* structure, uint32_t serid,
                                           ObjectRef* registry, const char* path);
// 36: *structure filled from the registry at the path; a null *structure is
// first made of `serid`. 0x8000D002 for an absent path.
inline constexpr uint32_t kOpDeserializeFromRegistry = 36;
using DeserializeFromRegistryOp = result_t (*)(ObjectRef* self, cSerializable** structure, ObjectRef* registry,
                                               const char* path, uint32_t serid);
// 45: as 36 into an existing structure, asking `filter` before each field
// (event kFilterEventField): kFilterSkip passes the field over,
// kFilterProcess reads it. `depth` is -1 (no bound asked).
inline constexpr uint32_t kOpFilteredDeserialize = 45;
inline constexpr uint32_t kFilterEventField = 5;
inline constexpr uint32_t kFilterSkip = 3;
inline constexpr uint32_t kFilterProcess = 69;
using FieldFilter = uint32_t (*)(uint32_t event, const oru::SerFieldDescriptor* field, void* context);
using FilteredDeserializeOp = result_t (*)(ObjectRef* self, cSerializable* structure, ObjectRef* registry,
                                           const char* path, int32_t depth, FieldFilter filter, void* context);

// 37: a structure of `serid` with its defaults made in the caller's memory
// of `size` bytes (a vector element); 38 runs its destructor, the memory
// stays.
inline constexpr uint32_t kOpConstructInPlace = 37;
inline constexpr uint32_t kOpDestroyInPlace = 38;
using ConstructInPlaceOp = result_t (*)(ObjectRef* self, uint32_t serid, void* place, uint32_t size);
using DestroyInPlaceOp = result_t (*)(ObjectRef* self, cSerializable* structure);

// A pointer field's stored structure names its type in this value.
inline constexpr const char* kSerIdValueName = "#serid";

// Field flags of the framework's field records.
namespace field_flags {
inline constexpr uint32_t kPointer = 0x10;
inline constexpr uint32_t kVector = 0x20;
inline constexpr uint32_t kEmbedded = 0x80;
inline constexpr uint32_t kNoImport = 0x100;
inline constexpr uint32_t kTypeRecord = 0x20000000;
}  // namespace field_flags
inline constexpr uint32_t kFirstStructureType = 66;
inline constexpr uint32_t kNamedStructureVector = 1024;

}  // namespace belvok
