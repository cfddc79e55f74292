// A node of the host's settings storage: named children and named variant
// values. The host's service storage (asked of the locator by this id) is
// such a node. Slots not yet used by the module are reserved.
//
// Names are 8-bit texts in the current code page, passed whole. "Not found"
// answers are 0x80010102 and 0x80010103.
//
// Name reads (GetName, GetValueName) work in two passes: with a null buffer
// *length becomes the length including the terminating zero; with a buffer
// of *length characters the name is copied (with its zero when there is
// room for it) and *length becomes the name's length without the zero. A
// buffer shorter than the name gives 0x80000044 and the needed length.
#pragma once

#include "runtime/iobject.h"
#include "runtime/variant.h"

namespace oru {

struct IStorage : IObject {
  static constexpr iid_t iid = 0x0EECD30A;

  // Opens the child when it exists already.
  virtual result_t CreateChild(const char* name, IStorage** child) = 0;              // slot 3
  // Removes the child with all it holds.
  virtual result_t RemoveChild(const char* name) = 0;                                // slot 4
  virtual result_t GetChild(uint32_t index, IStorage** child) = 0;                   // slot 5
  virtual result_t OpenChild(const char* name, IStorage** child) = 0;                // slot 6
  // The node's own name, without its parent's.
  virtual result_t GetName(char* buffer, uint32_t* length) = 0;                      // slot 7
  virtual result_t GetChildCount(uint32_t* count) = 0;                               // slot 8
  virtual result_t GetValueCount(uint32_t* count) = 0;                               // slot 9
  virtual result_t GetValueByIndex(uint32_t index, variant_t* value, uint32_t flags) = 0;  // slot 10
  virtual result_t GetValueName(uint32_t index, char* buffer, uint32_t* length) = 0;       // slot 11
  virtual result_t SetValue(const char* name, const variant_t& value, uint32_t flags) = 0;  // slot 12
  virtual result_t Reserved13() = 0;                                                 // slot 13
  // The host writes into `value`; a reference tag has it write the referenced value.
  virtual result_t GetValue(const char* name, variant_t* value, uint32_t flags) = 0;  // slot 14
  // Makes every change so far durable.
  virtual result_t Flush() = 0;                                                      // slot 15

 protected:
  ~IStorage() = default;
};

// A host object that keeps one storage node per service class id (the
// host's storages of one installation). It has no id of its own: it is only
// ever handed over as an argument.
struct IStorageSet : IObject {
  static constexpr iid_t iid = 0;

  virtual result_t Reserved3() = 0;  // slot 3
  virtual result_t Reserved4() = 0;  // slot 4
  virtual result_t Reserved5() = 0;  // slot 5
  virtual result_t Reserved6() = 0;  // slot 6
  virtual result_t Reserved7() = 0;  // slot 7
  // The node kept for the service of `class_id`.
  virtual result_t GetStorage(clsid_t class_id, IStorage** node) = 0;  // slot 8

 protected:
  ~IStorageSet() = default;
};

// The host's registry storages: a node tree over a registry key.
struct IRegistryStorageFactory : IObject {
  static constexpr iid_t iid = 0x65507D11;

  // `path` is a predefined root ("hklm") and a key below it, separated by
  // backslashes. With `create` 0 the key must exist; with 1 what is missing
  // is created.
  virtual result_t CreateRegistryStorage(const char* path, IStorage** root, uint32_t create) = 0;  // slot 3

 protected:
  ~IRegistryStorageFactory() = default;
};

}  // namespace oru
