#include "win32/registry/sqlite_registry_store.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace win32 {
namespace {

constexpr uintptr_t kRoots[] = {SqliteRegistry::kClassesRoot, SqliteRegistry::kCurrentUser,
                                SqliteRegistry::kLocalMachine, SqliteRegistry::kUsers,
                                SqliteRegistry::kCurrentConfig};

SqliteRegistry::KeyId RootOf(HKEY root) noexcept { return SqliteRegistry::RootKey(reinterpret_cast<uintptr_t>(root)); }

LSTATUS Status(DWORD error) noexcept { return static_cast<LSTATUS>(error); }

}  // namespace

SqliteRegistryStore::SqliteRegistryStore(std::shared_ptr<SqliteRegistry> registry) noexcept
    : m_registry(std::move(registry)) {
  try {
    for (const uintptr_t handle : kRoots) {
      const HKEY root = reinterpret_cast<HKEY>(handle);
      const uint64_t id = m_registry->Watch(SqliteRegistry::RootKey(handle), true,
                                            [this, root](const SqliteRegistry::Change& change) {
                                              // Only the installed store speaks for the registry calls;
                                              // the address is compared, never followed.
                                              if (&GetRegistryStore() != this) return;
                                              // The path starts with the root's own name.
                                              const size_t slash = change.path.find(u'\\');
                                              const std::u16string path =
                                                  slash == std::u16string::npos ? std::u16string()
                                                                                : change.path.substr(slash + 1);
                                              switch (change.kind) {
                                                case SqliteRegistry::ChangeKind::kKeyCreated:
                                                  NotifyRegistryChange(root, path, RegistryChange::kKeyCreated);
                                                  break;
                                                case SqliteRegistry::ChangeKind::kKeyDeleted:
                                                  NotifyRegistryChange(root, path, RegistryChange::kKeyRemoved);
                                                  break;
                                                case SqliteRegistry::ChangeKind::kValueSet:
                                                case SqliteRegistry::ChangeKind::kValueDeleted:
                                                  NotifyRegistryChange(root, path, RegistryChange::kValue);
                                                  break;
                                              }
                                            });
      if (id == 0) break;
      m_watches.push_back(id);
    }
    m_reports = m_watches.size() == std::size(kRoots);
  } catch (...) {
    m_reports = false;
  }
  // Without every root watched the registry calls report their own changes.
  if (!m_reports) {
    for (const uint64_t id : m_watches) m_registry->Unwatch(id);
    m_watches.clear();
  }
}

SqliteRegistryStore::~SqliteRegistryStore() {
  for (const uint64_t id : m_watches) m_registry->Unwatch(id);
}

LSTATUS SqliteRegistryStore::OpenKey(HKEY root, const std::u16string& path) {
  try {
    SqliteRegistry::KeyId key = 0;
    return Status(m_registry->OpenKey(RootOf(root), path, &key));
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

LSTATUS SqliteRegistryStore::QueryValue(HKEY root, const std::u16string& path, const std::u16string& name,
                                        DWORD* type, std::vector<BYTE>* data) {
  try {
    SqliteRegistry::KeyId key = 0;
    const DWORD opened = m_registry->OpenKey(RootOf(root), path, &key);
    if (opened != 0) return Status(opened);
    SqliteRegistry::Value value;
    const DWORD read = m_registry->GetValue(key, name, &value);
    if (read != 0) return Status(read);
    if (type != nullptr) *type = value.type;
    if (data != nullptr) *data = std::move(value.data);
    return 0;
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

LSTATUS SqliteRegistryStore::SetValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                                      const std::vector<BYTE>& data) {
  try {
    SqliteRegistry::KeyId key = 0;
    const DWORD created = m_registry->CreateKey(RootOf(root), path, &key);
    if (created != 0) return Status(created);
    return Status(m_registry->SetValue(key, name, type, data.data(), static_cast<DWORD>(data.size())));
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

LSTATUS SqliteRegistryStore::CreateKey(HKEY root, const std::u16string& path, bool* created) {
  try {
    SqliteRegistry::KeyId key = 0;
    bool made = false;
    const DWORD error = m_registry->CreateKey(RootOf(root), path, &key, &made);
    if (created != nullptr) *created = error == 0 && made;
    return Status(error);
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

LSTATUS SqliteRegistryStore::DeleteValue(HKEY root, const std::u16string& path, const std::u16string& name) {
  try {
    SqliteRegistry::KeyId key = 0;
    const DWORD opened = m_registry->OpenKey(RootOf(root), path, &key);
    if (opened != 0) return Status(opened);
    return Status(m_registry->DeleteValue(key, name));
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

LSTATUS SqliteRegistryStore::EnumValue(HKEY root, const std::u16string& path, DWORD index, std::u16string* name,
                                       DWORD* type, std::vector<BYTE>* data) {
  try {
    SqliteRegistry::KeyId key = 0;
    const DWORD opened = m_registry->OpenKey(RootOf(root), path, &key);
    if (opened != 0) return Status(opened);
    SqliteRegistry::Value value;
    const DWORD read = m_registry->EnumValue(key, index, &value);
    if (read != 0) return Status(read);
    if (name != nullptr) *name = std::move(value.name);
    if (type != nullptr) *type = value.type;
    if (data != nullptr) *data = std::move(value.data);
    return 0;
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

LSTATUS SqliteRegistryStore::DeleteKey(HKEY root, const std::u16string& path) {
  try {
    // A root is not removed, as the in-memory store refuses it.
    if (path.empty()) return Status(SqliteRegistry::kErrorAccessDenied);
    return Status(m_registry->DeleteKey(RootOf(root), path, false));
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

LSTATUS SqliteRegistryStore::Flush() {
  try {
    return Status(m_registry->Checkpoint());
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

LSTATUS SqliteRegistryStore::Clear() {
  try {
    for (const uintptr_t handle : kRoots) {
      const SqliteRegistry::KeyId root = SqliteRegistry::RootKey(handle);
      std::u16string name;
      // Deleting shifts the rest down, so the first subkey is always next.
      for (DWORD error = m_registry->EnumKey(root, 0, &name); error != SqliteRegistry::kErrorNoMoreItems;
           error = m_registry->EnumKey(root, 0, &name)) {
        if (error != 0) return Status(error);
        const DWORD deleted = m_registry->DeleteKey(root, name, true);
        if (deleted != 0) return Status(deleted);
      }
      SqliteRegistry::Value value;
      for (DWORD error = m_registry->EnumValue(root, 0, &value); error != SqliteRegistry::kErrorNoMoreItems;
           error = m_registry->EnumValue(root, 0, &value)) {
        if (error != 0) return Status(error);
        const DWORD deleted = m_registry->DeleteValue(root, value.name);
        if (deleted != 0) return Status(deleted);
      }
    }
    return 0;
  } catch (...) {
    return Status(SqliteRegistry::kErrorRegistryIoFailed);
  }
}

}  // namespace win32
