// The registry calls' store kept in a SqliteRegistry, so that what the
// library writes through them survives the process. Install it with
// SetRegistryStore (or ScopedRegistryStoreOverride); it shares the database
// object, which may stay in use elsewhere (the host's registry storage).
//
// Threading: thread-safe, as the SqliteRegistry beneath it.
#pragma once

#include <memory>

#include "win32/registry.h"
#include "win32/sqlite_registry.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

class SqliteRegistryStore final : public RegistryStore {
 public:
  // `registry` must not be null.
  explicit SqliteRegistryStore(std::shared_ptr<SqliteRegistry> registry) noexcept;
  ~SqliteRegistryStore() = default;
  SqliteRegistryStore(const SqliteRegistryStore&) = delete;
  SqliteRegistryStore& operator=(const SqliteRegistryStore&) = delete;

  LSTATUS OpenKey(HKEY root, const std::u16string& path) override;
  LSTATUS QueryValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* type,
                     std::vector<BYTE>* data) override;
  LSTATUS SetValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                   const std::vector<BYTE>& data) override;
  LSTATUS CreateKey(HKEY root, const std::u16string& path, bool* created) override;
  LSTATUS DeleteValue(HKEY root, const std::u16string& path, const std::u16string& name) override;
  // Values in the order they were first set.
  LSTATUS EnumValue(HKEY root, const std::u16string& path, DWORD index, std::u16string* name, DWORD* type,
                    std::vector<BYTE>* data) override;
  // Deletes every key below every predefined root, and the roots' own
  // values, as the in-memory store forgets everything.
  LSTATUS Clear() override;

  const std::shared_ptr<SqliteRegistry>& registry() const noexcept { return m_registry; }

 private:
  std::shared_ptr<SqliteRegistry> m_registry;
};

}  // namespace win32

#pragma GCC visibility pop
