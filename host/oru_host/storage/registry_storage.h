// The host's registry storages (IRegistryStorageFactory 0x65507D11): node
// trees over keys of the SQLite registry. A node is a key, its children are
// subkeys, its values are the key's values.
//
// Names are UTF-8 texts; one that is not valid UTF-8 gives 0x80000046. A
// child name is a path below the node ("a\b" is b below a). Values are kept
// with their variant tag and read back with it:
//   bool, 8/16/32-bit numbers   REG_DWORD (signed ones sign-extended)
//   64-bit numbers, date-time   REG_QWORD
//   double                      REG_BINARY, 8 bytes
//   16-bit text                 REG_SZ
//   8-bit text                  REG_SZ (UTF-16), or REG_BINARY with its bytes
//                               when it is not valid UTF-8
//   byte vector, byte range     REG_BINARY, read back as a byte vector
//   empty, null                 REG_NONE
// Objects and structures are refused (0x8000005D). A value written by
// others reads back by its registry type (REG_SZ as 16-bit text, REG_DWORD
// as u32, REG_QWORD as u64, anything else as a byte vector). GetValue into a
// reference tag writes the referenced value when the stored one converts:
// numbers into any number type they fit (else 0x80000077), texts between
// the two widths, byte vectors; anything else gives 0x8000005D.
//
// Every write is committed before it returns, so Flush has nothing to do.
// A node is also an IAtomicStorage (0x5A7E0C11): the writes RunAtomically's
// body makes through any node of the registry are one transaction.
// A node of a key deleted meanwhile answers the registry's error 1018.
//
// Host objects, not counted in the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/iatomic_storage.h"
#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/registry/sqlite_registry.h"

namespace oru_host {

class RegistryNode final : public oru::UncountedObjectImpl<oru::IStorage, oru::IAtomicStorage> {
 public:
  static oru::objptr_t<RegistryNode> Create(std::shared_ptr<win32::SqliteRegistry> registry,
                                            win32::SqliteRegistry::KeyId key);

  oru::result_t CreateChild(const char* name, oru::IStorage** child) override;
  oru::result_t RemoveChild(const char* name) override;
  oru::result_t GetChild(uint32_t index, oru::IStorage** child) override;
  oru::result_t OpenChild(const char* name, oru::IStorage** child) override;
  oru::result_t GetName(char* buffer, uint32_t* length) override;
  oru::result_t GetChildCount(uint32_t* count) override;
  oru::result_t GetValueCount(uint32_t* count) override;
  oru::result_t GetValueByIndex(uint32_t index, oru::variant_t* value, uint32_t flags) override;
  oru::result_t GetValueName(uint32_t index, char* buffer, uint32_t* length) override;
  oru::result_t SetValue(const char* name, const oru::variant_t& value, uint32_t flags) override;
  oru::result_t Reserved13() override;
  oru::result_t GetValue(const char* name, oru::variant_t* value, uint32_t flags) override;
  oru::result_t Flush() override;

  oru::result_t RunAtomically(oru::result_t (*body)(void* context), void* context) override;

  win32::SqliteRegistry::KeyId key() const noexcept { return m_key; }

 private:
  RegistryNode(std::shared_ptr<win32::SqliteRegistry> registry, win32::SqliteRegistry::KeyId key) noexcept
      : m_registry(std::move(registry)), m_key(key) {}
  ~RegistryNode() override = default;

  oru::result_t Child(const char* name, bool create, oru::IStorage** child);

  const std::shared_ptr<win32::SqliteRegistry> m_registry;
  const win32::SqliteRegistry::KeyId m_key;
};

class RegistryStorageFactory final : public oru::UncountedObjectImpl<oru::IRegistryStorageFactory> {
 public:
  static oru::objptr_t<RegistryStorageFactory> Create(std::shared_ptr<win32::SqliteRegistry> registry);

  // Roots: "hklm", "hkcu", "hkcr", "hku", "hkcc" or their full names, in any
  // case. Missing keys give 0x80010102; an unknown root 0x80000046.
  oru::result_t CreateRegistryStorage(const char* path, oru::IStorage** root, uint32_t create) override;

 private:
  explicit RegistryStorageFactory(std::shared_ptr<win32::SqliteRegistry> registry) noexcept
      : m_registry(std::move(registry)) {}
  ~RegistryStorageFactory() override = default;

  const std::shared_ptr<win32::SqliteRegistry> m_registry;
};

// The registry's form of a variant and back, as the nodes keep values.
namespace registry_values {

struct Encoded {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  uint32_t tag = 0;
};

// 0, 0x8000005D for a variant the registry does not keep, 0x80000046 for a
// reference to nothing.
oru::result_t Encode(const oru::variant_t& value, Encoded* out);
// Writes the stored value into `target` as described above.
oru::result_t Decode(const win32::SqliteRegistry::Value& stored, oru::variant_t* target);
// Writes `value` into `target`: a copy, or for a reference tag into the
// referenced value, converted as Decode converts.
oru::result_t Assign(const oru::variant_t& value, oru::variant_t* target);

}  // namespace registry_values

}  // namespace oru_host
