#include "settings_upgrade/belvok_framework.h"

#include <cstring>
#include <vector>

#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "core/public/query_profile_by_name.h"
#include "core/public/scheduler_record.h"
#include "platform_utils/lenient_utf8.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/text_utils.h"
#include "runtime/serializable.h"
#include "statistics/public/belvok_structure_operations.h"

namespace bl::upgrade {

namespace {

using belvok::ObjectRef;
using oru::result_t;

template <class Fn>
Fn RegOp(const ObjectRef* registry, uint32_t slot) noexcept {
  return belvok::ObjectOperation<Fn>(registry, slot);
}

// Reads a text of the registry through an operation taking (buffer, size),
// asking for its size first.
template <class Call>
result_t ReadText(Call call, std::string* out) {
  uint32_t needed = 0;
  result_t rc = call(nullptr, 0, &needed);
  if (oru::Failed(rc)) return rc;
  std::vector<char> buffer(needed + 1, '\0');
  rc = call(buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
  if (oru::Failed(rc)) return rc;
  out->assign(buffer.data());
  return oru::sOk;
}

}  // namespace

void* FrameworkAlloc(uint32_t size) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return nullptr;
  void* block = nullptr;
  if (oru::Failed(belvok::SystemOperation<belvok::AllocOp>(root, belvok::kOpAlloc)(belvok::SystemOf(root), &block,
                                                                                     size))) {
    return nullptr;
  }
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void FrameworkFree(void* block) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr || block == nullptr) return;
  belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), block);
}

bool FrameworkNamesEqual(const cStringObj& name, const char16_t* text) noexcept {
  if (text == nullptr) return false;
  return bv_oru::CompareText(name, 0, belvok::kToEnd, text, 0, belvok::kCodePageUtf16, 0, nullptr) >= 0;
}

bool FrameworkNamesEqual(const cStringObj& name, const cStringObj& other) noexcept {
  const std::u16string text = TextOf(other);
  return FrameworkNamesEqual(name, text.c_str());
}

std::u16string TextOf(const cStringObj& text) {
  return text.data == nullptr ? std::u16string() : std::u16string(text.data, text.length);
}

std::string ToNarrow(std::u16string_view text) { return platform_utils::LenientUtf8(text); }

std::u16string ToWide(std::string_view text) {
  try {
    const oru::string16_t wide = text_utils::Utf8ToUtf16(oru::string8_t(text.data(), text.size()));
    return std::u16string(wide.data(), wide.size());
  } catch (const oru::Exception&) {
    // Names of an old registry need not be UTF-8: each byte stands for itself.
    std::u16string wide;
    for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
  }
}

result_t CreateFrameworkObject(uint32_t interface, uint32_t plugin, ObjectRef** out) noexcept {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::SystemOperation<belvok::CreateObjectOp>(root, belvok::kOpCreateObject)(belvok::SystemOf(root), out,
                                                                                         interface, plugin, 0);
}

result_t SetObjectPointer(ObjectRef* object, uint32_t id, void* value) noexcept {
  if (object == nullptr) return oru::eInvalidArgument;
  return belvok::SystemOperation<belvok::SetPointerPropertyOp>(object, belvok::kOpSetPointerProperty)(
      belvok::SystemOf(object), id, value);
}

result_t SetObjectUint32(ObjectRef* object, uint32_t id, uint32_t value) noexcept {
  if (object == nullptr) return oru::eInvalidArgument;
  return belvok::SystemOperation<belvok::SetUint32PropertyOp>(object, belvok::kOpSetUint32Property)(
      belvok::SystemOf(object), id, value);
}

result_t FinishObject(ObjectRef* object) noexcept {
  if (object == nullptr) return oru::eInvalidArgument;
  return belvok::SystemOperation<belvok::FinishCreationOp>(object, belvok::kOpFinishCreation)(
      belvok::SystemOf(object));
}

void CloseObject(ObjectRef* object) noexcept {
  if (object == nullptr) return;
  static_cast<void>(
      belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object)));
}

result_t GetFieldRecords(uint32_t serid, const oru::SerFieldDescriptor** records) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::SystemOperation<belvok::GetFieldRecordsOp>(root, belvok::kOpGetFieldRecords)(
      belvok::SystemOf(root), serid, records);
}

result_t GetTypeSize(uint32_t type, uint32_t* size) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::SystemOperation<belvok::GetTypeSizeOp>(root, belvok::kOpGetTypeSize)(belvok::SystemOf(root), type,
                                                                                       size);
}

result_t CreateStructure(uint32_t serid, cSerializable** out) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::ObjectOperation<belvok::CreateRecordOp>(root, belvok::kOpCreateRecord)(root, serid, out);
}

result_t DestroyStructure(cSerializable* structure) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  if (structure == nullptr) return oru::sOk;
  return belvok::ObjectOperation<belvok::DestroyRecordOp>(root, belvok::kOpDestroyRecord)(root, structure);
}

result_t CopyStructure(cSerializable** holder, const cSerializable* source) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::ObjectOperation<belvok::CopyRecordOp>(root, belvok::kOpCopyRecord)(root, holder, source);
}

result_t ConstructInPlace(uint32_t serid, void* place, uint32_t size) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::ObjectOperation<belvok::ConstructInPlaceOp>(root, belvok::kOpConstructInPlace)(root, serid, place,
                                                                                                size);
}

result_t DestroyInPlace(cSerializable* structure) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  if (structure == nullptr) return oru::sOk;
  return belvok::ObjectOperation<belvok::DestroyInPlaceOp>(root, belvok::kOpDestroyInPlace)(root, structure);
}

result_t SerializeToRegistry(const cSerializable* structure, uint32_t serid, ObjectRef* registry,
                             const std::string& path) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::ObjectOperation<belvok::SerializeToRegistryOp>(root, belvok::kOpSerializeToRegistry)(
      root, structure, serid, registry, path.c_str());
}

result_t DeserializeFromRegistry(cSerializable** structure, ObjectRef* registry, const std::string& path,
                                 uint32_t serid) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::ObjectOperation<belvok::DeserializeFromRegistryOp>(root, belvok::kOpDeserializeFromRegistry)(
      root, structure, registry, path.c_str(), serid);
}

result_t FilteredDeserialize(cSerializable* structure, ObjectRef* registry, const std::string& path,
                             belvok::FieldFilter filter, void* context) noexcept {
  ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  return belvok::ObjectOperation<belvok::FilteredDeserializeOp>(root, belvok::kOpFilteredDeserialize)(
      root, structure, registry, path.c_str(), -1, filter, context);
}

// ---- Registry ----

result_t Registry::OpenKey(belvok::RegKey* out, belvok::RegKey parent, const std::string& path, bool create) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegOpenKeyOp>(m_ref, belvok::kRegOpenKey)(m_ref, out, parent, path.c_str(), create ? 1 : 0);
}

result_t Registry::CloseKey(belvok::RegKey key) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegCloseKeyOp>(m_ref, belvok::kRegCloseKey)(m_ref, key);
}

result_t Registry::KeyPath(belvok::RegKey key, std::string* path) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return ReadText(
      [&](char* buffer, uint32_t size, uint32_t* needed) {
        return RegOp<belvok::RegKeyPathOp>(m_ref, belvok::kRegKeyPath)(m_ref, needed, key, buffer, size, 1);
      },
      path);
}

result_t Registry::SubkeyName(belvok::RegKey key, uint32_t index, std::string* name) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return ReadText(
      [&](char* buffer, uint32_t size, uint32_t* needed) {
        return RegOp<belvok::RegSubkeyNameOp>(m_ref, belvok::kRegSubkeyName)(m_ref, needed, key, index, buffer, size,
                                                                             0);
      },
      name);
}

result_t Registry::ValueName(belvok::RegKey key, uint32_t index, std::string* name) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return ReadText(
      [&](char* buffer, uint32_t size, uint32_t* needed) {
        return RegOp<belvok::RegValueNameOp>(m_ref, belvok::kRegValueName)(m_ref, needed, key, index, buffer, size);
      },
      name);
}

result_t Registry::QueryValue(belvok::RegKey key, const std::string& name, uint32_t* size, uint32_t* type) const {
  return GetValue(key, name, type, nullptr, 0, size);
}

result_t Registry::GetValue(belvok::RegKey key, const std::string& name, uint32_t* type, void* buffer,
                            uint32_t size, uint32_t* out_size) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegGetValueOp>(m_ref, belvok::kRegGetValue)(m_ref, out_size, key, name.c_str(), type, buffer,
                                                                   size);
}

result_t Registry::GetValueByIndex(belvok::RegKey key, uint32_t index, uint32_t* type, void* buffer, uint32_t size,
                                   uint32_t* out_size) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegGetValueByIndexOp>(m_ref, belvok::kRegGetValueByIndex)(m_ref, out_size, key, index, type,
                                                                                 buffer, size);
}

result_t Registry::SetValue(belvok::RegKey key, const std::string& name, uint32_t type, const void* data,
                            uint32_t size) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegSetValueOp>(m_ref, belvok::kRegSetValue)(m_ref, key, name.c_str(), type, data, size, 1);
}

result_t Registry::SubkeyCount(belvok::RegKey key, uint32_t* count) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegCountOp>(m_ref, belvok::kRegSubkeyCount)(m_ref, count, key);
}

result_t Registry::ValueCount(belvok::RegKey key, uint32_t* count) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegCountOp>(m_ref, belvok::kRegValueCount)(m_ref, count, key);
}

result_t Registry::DeleteKey(belvok::RegKey key, const std::string& name) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegDeleteOp>(m_ref, belvok::kRegDeleteKey)(m_ref, key, name.c_str());
}

result_t Registry::DeleteValue(belvok::RegKey key, const std::string& name) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegDeleteOp>(m_ref, belvok::kRegDeleteValue)(m_ref, key, name.c_str());
}

result_t Registry::CopyKey(belvok::RegKey source, ObjectRef* target_registry, belvok::RegKey target) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegCopyKeyOp>(m_ref, belvok::kRegCopyKey)(m_ref, source, target_registry, target);
}

result_t Registry::Export(const std::string& path, ObjectRef* target_registry) const {
  if (m_ref == nullptr) return oru::eInvalidArgument;
  return RegOp<belvok::RegExportOp>(m_ref, belvok::kRegExport)(m_ref, path.c_str(), target_registry);
}

// ---- KeyHolder ----

result_t KeyHolder::Open(belvok::RegKey parent, const std::string& path, bool create) {
  Close();
  if (m_registry.ref() == nullptr) return oru::eInvalidArgument;
  belvok::RegKey key = belvok::kRegClosedKey;
  const result_t rc = m_registry.OpenKey(&key, parent, path, create);
  if (oru::Failed(rc)) return rc;
  m_key = key;
  return oru::sOk;
}

void KeyHolder::Close() noexcept {
  if (m_key == belvok::kRegClosedKey) return;
  static_cast<void>(m_registry.CloseKey(m_key));
  m_key = belvok::kRegClosedKey;
}

}  // namespace bl::upgrade
