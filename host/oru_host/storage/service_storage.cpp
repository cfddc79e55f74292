/*
 * Turns a service's class id into a registry node and hands that node out, either by class id
 * through the storage set or as the answer to a scoped locator's storage request. The locator
 * calls the set, and the set opens or creates the key and wraps it. Both classes hold only
 * constant members fixed at creation, so they need no lock of their own.
 */
#include "oru_host/storage/service_storage.h"

#include <cstdio>
#include <new>

#include "oru_host/storage/registry_storage.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"

namespace oru_host {

std::u16string ServiceStoragePath(oru::clsid_t class_id) {
  // Shorter ids are zero-padded, so 0x1A2B gives "Services\00001A2B"; changing the format would
  // lose the nodes already stored under the old names.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08X", class_id);
  std::u16string path = u"Services\\";
  for (const char* c = digits; *c != '\0'; ++c) path.push_back(static_cast<char16_t>(*c));
  return path;
}

oru::objptr_t<StorageSet> StorageSet::Create(std::shared_ptr<win32::SqliteRegistry> registry,
                                             win32::SqliteRegistry::KeyId key, bool create) {
  return oru::objptr_t<StorageSet>(new StorageSet(std::move(registry), key, create));
}

oru::result_t StorageSet::Reserved3() { return oru::eNotImplemented; }
oru::result_t StorageSet::Reserved4() { return oru::eNotImplemented; }
oru::result_t StorageSet::Reserved5() { return oru::eNotImplemented; }
oru::result_t StorageSet::Reserved6() { return oru::eNotImplemented; }
oru::result_t StorageSet::Reserved7() { return oru::eNotImplemented; }

oru::result_t StorageSet::GetStorage(oru::clsid_t class_id, oru::IStorage** node) {
  if (node == nullptr) return oru::eInvalidArgument;
  *node = nullptr;
  try {
    const std::u16string path = ServiceStoragePath(class_id);
    win32::SqliteRegistry::KeyId key = 0;
    const win32::DWORD rc =
        m_create ? m_registry->CreateKey(m_key, path, &key) : m_registry->OpenKey(m_key, path, &key);
    // On failure *node stays null, as it was cleared before the key was touched.
    if (rc != 0) return oru::windows::ResultFromWin32Error(rc);
    *node = RegistryNode::Create(m_registry, key).detach();
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::objptr_t<ServiceScopedLocator> ServiceScopedLocator::Create(oru::IServiceLocator* parent, oru::IStorageSet* set,
                                                                 oru::clsid_t class_id) {
  return oru::objptr_t<ServiceScopedLocator>(new ServiceScopedLocator(parent, set, class_id));
}

oru::result_t ServiceScopedLocator::GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  // The storage request is decided by iid alone; clsid is ignored here, and passed on only with
  // requests that go to the parent.
  if (iid == oru::IStorage::iid) {
    oru::IStorage* node = nullptr;
    const oru::result_t rc = m_set->GetStorage(m_class_id, &node);
    if (rc < 0) return rc;
    *out = node;
    return oru::sOk;
  }
  // Without a parent the locator still answers for the storage, and refuses everything else.
  if (!m_parent) return oru::eNoInterface;
  return m_parent->GetInterface(iid, clsid, out);
}

}  // namespace oru_host
