// The registry calls' store kept in a SqliteRegistry, so that what the
// library writes through them survives the process. Install it with
// SetRegistryStore (or ScopedRegistryStoreOverride); it shares the database
// object, which may stay in use elsewhere (the host's registry storage).
// It watches the database object, so that the registry calls' change
// notifications also see what is written to it past them.
//
// Threading: thread-safe, as the SqliteRegistry beneath it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "win32/registry/registry.h"
#include "win32/registry/sqlite_registry.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

class SqliteRegistryStore final : public RegistryStore {
 public:
  // `registry` must not be null.
  explicit SqliteRegistryStore(std::shared_ptr<SqliteRegistry> registry) noexcept;
  ~SqliteRegistryStore();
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
  LSTATUS DeleteKey(HKEY root, const std::u16string& path) override;
  // A full checkpoint of the database.
  LSTATUS Flush() override;
  // False only when the watches could not be made.
  bool ReportsChanges() const override { return m_reports; }

  const std::shared_ptr<SqliteRegistry>& registry() const noexcept { return m_registry; }

 private:
  std::shared_ptr<SqliteRegistry> m_registry;
  std::vector<uint64_t> m_watches;
  bool m_reports = false;
};

}  // namespace win32

#pragma GCC visibility pop
