#include "core/persistence/bl_service_persistent_storage.h"

#include "runtime/exception.h"
#include "runtime/grouped_writes.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/serialize_helper.h"
#include "win32/system/hex_text.h"

namespace bl_storage {
namespace {

constexpr uint32_t kLineRootNode = 189;
constexpr uint32_t kLineStoreNode = 195;
constexpr uint32_t kLineKeyNode = 103;
constexpr uint32_t kLineContentNode = 109;
constexpr uint32_t kLineSetValue = 115;
constexpr uint32_t kLineWriteFlush = 116;
constexpr uint32_t kLineRemoveFlush = 134;

void Check(oru::result_t result, const char* file, uint32_t line) {
  if (result < 0) throw oru::CheckResultFailedException(file, line, result);
}

oru::result_t OpenOrCreate(oru::IStorage* parent, const char* name, oru::IStorage** child) {
  if (parent->OpenChild(name, child) >= 0 && *child != nullptr) return oru::sOk;
  *child = nullptr;
  return parent->CreateChild(name, child);
}

oru::objptr_t<oru::IStorage> OpenOrCreateChecked(oru::IStorage* parent, const char* name, const char* file,
                                                 uint32_t line) {
  oru::objptr_t<oru::IStorage> child;
  Check(OpenOrCreate(parent, name, child.put()), file, line);
  return child;
}

oru::objptr_t<oru::IStorage> OpenExisting(oru::IStorage* parent, const char* name) {
  oru::objptr_t<oru::IStorage> child;
  if (parent->OpenChild(name, child.put()) < 0) child.reset();
  return child;
}

}  // namespace

oru::string8_t EncodeKeyName(const oru::string8_t& key) {
  oru::string8_t name;
  name.reserve(key.size() * 2);
  ::win32::text::AppendHexBytes(name, reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                ::win32::text::HexCase::kLower);
  return name;
}

bool DecodeKeyName(const char* name, oru::string8_t* key) {
  oru::string8_t decoded;
  const uint32_t length = oru::char_traits<char>::length(name);
  if (length % 2 != 0) return false;
  for (uint32_t i = 0; i < length; i += 2) {
    // Only the lower case this store writes is a name of its own.
    const int high = ::win32::text::HexDigitValue(name[i], ::win32::text::HexCase::kLower);
    const int low = ::win32::text::HexDigitValue(name[i + 1], ::win32::text::HexCase::kLower);
    if (high < 0 || low < 0) return false;
    decoded.push_back(static_cast<char>(high << 4 | low));
  }
  *key = std::move(decoded);
  return true;
}

ServicePersistentStore::ServicePersistentStore(oru::IServiceLocator* locator, oru::ITracer* tracer,
                                               const char* name)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer), oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  auto service = oru::GetInterfaceChecked<oru::IStorage>(locator);
  // The root and the store's node made as one change.
  const oru::result_t made = oru::RunGrouped(service.get(), [&]() -> oru::result_t {
    auto root = OpenOrCreateChecked(service.get(), kStorageRootName, oru::kObjClientSource, kLineRootNode);
    m_node = OpenOrCreateChecked(root.get(), name, oru::kObjClientSource, kLineStoreNode);
    return oru::sOk;
  });
  Check(made, oru::kObjClientSource, kLineStoreNode);
}

ServicePersistentStore::~ServicePersistentStore() = default;

bool ServicePersistentStore::Read(const oru::string8_t& key, void* record,
                                  const oru::SerObjDescriptor* descriptor) const {
  auto key_node = OpenExisting(m_node.get(), EncodeKeyName(key).c_str());
  if (!key_node) return false;
  auto content = OpenExisting(key_node.get(), kContentNodeName);
  if (!content) return false;
  const dnx_tools::SerializeHelper helper(m_tracer.locator());
  return helper.ReadFromStorage(content.get(), record, descriptor) >= 0;
}

bool ServicePersistentStore::Write(const oru::string8_t& key, const void* record,
                                   const oru::SerObjDescriptor* descriptor) {
  // The record and the nodes made for it as one change: one durable commit,
  // and no key node left without its content by a write that failed.
  const oru::result_t written = oru::RunGrouped(m_node.get(), [&]() -> oru::result_t {
    auto key_node =
        OpenOrCreateChecked(m_node.get(), EncodeKeyName(key).c_str(), kServicePersistentStorageSource, kLineKeyNode);
    auto content = OpenOrCreateChecked(key_node.get(), kContentNodeName, kServicePersistentStorageSource,
                                       kLineContentNode);
    const dnx_tools::SerializeHelper helper(m_tracer.locator());
    Check(helper.WriteToStorage(content.get(), record, descriptor), kServicePersistentStorageSource, kLineSetValue);
    return oru::sOk;
  });
  Check(written, kServicePersistentStorageSource, kLineSetValue);
  Check(m_node->Flush(), kServicePersistentStorageSource, kLineWriteFlush);
  return true;
}

void ServicePersistentStore::Remove(const oru::string8_t& key) {
  auto key_node = OpenExisting(m_node.get(), EncodeKeyName(key).c_str());
  if (!key_node) return;
  if (key_node->RemoveChild(kContentNodeName) < 0) return;
  Check(m_node->Flush(), kServicePersistentStorageSource, kLineRemoveFlush);
}

bool ServicePersistentStore::ListKeys(oru::vector_t<oru::string8_t>* keys) const {
  uint32_t count = 0;
  if (m_node->GetChildCount(&count) < 0) return false;
  oru::vector_t<oru::string8_t> found;
  for (uint32_t index = count; index-- > 0;) {
    oru::objptr_t<oru::IStorage> child;
    if (m_node->GetChild(index, child.put()) < 0 || !child) continue;
    // Sized by the node, so a long key is listed as well as a short one.
    uint32_t length = 0;
    if (child->GetName(nullptr, &length) < 0 || length == 0) continue;
    oru::string8_t name;
    name.resize(length);
    if (child->GetName(name.data(), &length) < 0) continue;
    oru::string8_t key;
    // A node that no key names (written by something else) is not a key.
    if (DecodeKeyName(name.c_str(), &key)) found.push_back(std::move(key));
  }
  const bool any = found.size() != 0;
  *keys = std::move(found);
  return any;
}

}  // namespace bl_storage
