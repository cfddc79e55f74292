#include "doubles/service_storage_host.h"

#include <gtest/gtest.h>

#include "oru_host/storage/registry_storage.h"

namespace oru::test {

ServiceStorageHost::ServiceStorageHost(const TempFolder& folder) : m_locator(oru_host::CreateMinimalLocator()) {
  EXPECT_EQ(oru_host::RegisterStorageComponents(*m_locator, folder.path(), oru_host::StorageComponentsOptions(),
                                                &m_components),
            0);
  auto node = ServiceNode();
  if (!node || !m_components.registry) return;
  const auto key = static_cast<oru_host::RegistryNode*>(node.get())->key();
  m_watch = m_components.registry->Watch(key, true, [this](const win32::SqliteRegistry::Change& change) {
    if (change.kind == win32::SqliteRegistry::ChangeKind::kValueSet) ++m_value_writes;
  });
}

ServiceStorageHost::~ServiceStorageHost() {
  if (m_watch != 0) m_components.registry->Unwatch(m_watch);
  m_components.services.reset();
  m_locator->Clear();
}

objptr_t<IStorage> ServiceStorageHost::ServiceNode() const {
  objptr_t<IStorage> node;
  EXPECT_EQ(m_locator->GetInterface(IStorage::iid, 0, node.put_void()), 0);
  return node;
}

objptr_t<IStorage> ServiceStorageHost::Node(const std::vector<std::string>& path) const {
  objptr_t<IStorage> node = ServiceNode();
  for (const std::string& name : path) {
    if (!node) break;
    objptr_t<IStorage> child;
    if (node->OpenChild(name.c_str(), child.put()) < 0) child.reset();
    node = std::move(child);
  }
  return node;
}

std::vector<std::string> ServiceStorageHost::ChildNames(IStorage* node) {
  std::vector<std::string> names;
  uint32_t count = 0;
  if (node == nullptr || node->GetChildCount(&count) < 0) return names;
  for (uint32_t i = 0; i < count; ++i) {
    objptr_t<IStorage> child;
    if (node->GetChild(i, child.put()) < 0 || !child) continue;
    char name[256] = {};
    uint32_t length = sizeof name;
    if (child->GetName(name, &length) >= 0) names.emplace_back(name, length);
  }
  return names;
}

}  // namespace oru::test
