#include "core/persistence/bundle_standalone_storage.h"

#include "runtime/exception.h"
#include "runtime/grouped_writes.h"
#include "runtime/result.h"
#include "runtime/variant.h"

namespace bl_storage {
namespace {

constexpr uint32_t kLineTypeNode = 79;
constexpr uint32_t kLineSetValue = 82;
constexpr uint32_t kLineFlush = 83;
constexpr uint32_t kLineRootNode = 94;
constexpr const char* kValueName = "Value";

void Check(oru::result_t result, uint32_t line) {
  if (result < 0) throw oru::CheckResultFailedException(kBundleStandaloneStorageSource, line, result);
}

oru::result_t OpenOrCreate(oru::IStorage* parent, const char* name, oru::IStorage** child) {
  if (parent->OpenChild(name, child) >= 0 && *child != nullptr) return oru::sOk;
  *child = nullptr;
  return parent->CreateChild(name, child);
}

}  // namespace

BundleStandaloneStorage::BundleStandaloneStorage(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {
  auto service = oru::GetInterfaceChecked<oru::IStorage>(locator);
  Check(OpenOrCreate(service.get(), kBundleRootNodeName, m_root.put()), kLineRootNode);
}

bool BundleStandaloneStorage::GetInstallationType(uint32_t* type) {
  oru::objptr_t<oru::IStorage> node;
  if (m_root->OpenChild(kBundleInstallationTypeNodeName, node.put()) < 0 || !node) return false;
  oru::variant_t value = oru::variant_t::reference(type);
  return node->GetValue(kValueName, &value, 0) >= 0;
}

bool BundleStandaloneStorage::SetInstallationType(uint32_t type) {
  // The node made for the value is one change with it: no empty node left
  // by a value that failed.
  const oru::result_t written = oru::RunGrouped(m_root.get(), [&]() -> oru::result_t {
    oru::objptr_t<oru::IStorage> node;
    Check(OpenOrCreate(m_root.get(), kBundleInstallationTypeNodeName, node.put()), kLineTypeNode);
    Check(node->SetValue(kValueName, oru::variant_t(type), 0), kLineSetValue);
    return oru::sOk;
  });
  Check(written, kLineSetValue);
  Check(m_root->Flush(), kLineFlush);
  return true;
}

}  // namespace bl_storage
