// What the settings upgrade uses of the older framework's root object: its
// heap, the kernel name comparison, its object creation with properties,
// the structure services by serialization id, and the registry objects'
// tables (public/belvok_registry.h), each through the root the plug-in
// entry keeps. Without a root every call answers 0x80000040. Thread-safe as
// far as the framework's operations are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/belvok_abi.h"
#include "runtime/result.h"
#include "runtime/ser_descriptor.h"
#include "settings_upgrade/public/belvok_registry.h"

class cSerializable;

namespace bl::upgrade {

// ---- heap and names ----

// A zero-filled block of the root heap; null when it gives none.
void* FrameworkAlloc(uint32_t size) noexcept;
void FrameworkFree(void* block) noexcept;

// The framework's equality of names (its comparison in mode 0, which ignores
// ASCII case).
bool FrameworkNamesEqual(const cStringObj& name, const char16_t* text) noexcept;
bool FrameworkNamesEqual(const cStringObj& name, const cStringObj& other) noexcept;

// A framework string's text (empty when it has none).
std::u16string TextOf(const cStringObj& text);
// 16-bit text as the registry's 8-bit names (UTF-8) and back.
std::string ToNarrow(std::u16string_view text);
std::u16string ToWide(std::string_view text);

// ---- objects ----

// Root system slot 45.
oru::result_t CreateFrameworkObject(uint32_t interface, uint32_t plugin, belvok::ObjectRef** out) noexcept;
oru::result_t SetObjectPointer(belvok::ObjectRef* object, uint32_t id, void* value) noexcept;
oru::result_t SetObjectUint32(belvok::ObjectRef* object, uint32_t id, uint32_t value) noexcept;
oru::result_t FinishObject(belvok::ObjectRef* object) noexcept;
// Closes a non-null object (system slot 23).
void CloseObject(belvok::ObjectRef* object) noexcept;

// ---- structures ----

oru::result_t GetFieldRecords(uint32_t serid, const oru::SerFieldDescriptor** records) noexcept;
oru::result_t GetTypeSize(uint32_t type, uint32_t* size) noexcept;
oru::result_t CreateStructure(uint32_t serid, cSerializable** out) noexcept;
oru::result_t DestroyStructure(cSerializable* structure) noexcept;
oru::result_t CopyStructure(cSerializable** holder, const cSerializable* source) noexcept;
oru::result_t ConstructInPlace(uint32_t serid, void* place, uint32_t size) noexcept;
oru::result_t DestroyInPlace(cSerializable* structure) noexcept;
oru::result_t SerializeToRegistry(const cSerializable* structure, uint32_t serid, belvok::ObjectRef* registry,
                                  const std::string& path) noexcept;
oru::result_t DeserializeFromRegistry(cSerializable** structure, belvok::ObjectRef* registry,
                                      const std::string& path, uint32_t serid) noexcept;
oru::result_t FilteredDeserialize(cSerializable* structure, belvok::ObjectRef* registry, const std::string& path,
                                  belvok::FieldFilter filter, void* context) noexcept;

// ---- a registry object's operations ----

class Registry {
 public:
  explicit Registry(belvok::ObjectRef* registry = nullptr) noexcept : m_ref(registry) {}

  belvok::ObjectRef* ref() const noexcept { return m_ref; }

  oru::result_t OpenKey(belvok::RegKey* out, belvok::RegKey parent, const std::string& path, bool create) const;
  oru::result_t CloseKey(belvok::RegKey key) const;
  oru::result_t KeyPath(belvok::RegKey key, std::string* path) const;
  oru::result_t SubkeyName(belvok::RegKey key, uint32_t index, std::string* name) const;
  oru::result_t ValueName(belvok::RegKey key, uint32_t index, std::string* name) const;
  // Size and type only (no buffer).
  oru::result_t QueryValue(belvok::RegKey key, const std::string& name, uint32_t* size, uint32_t* type) const;
  oru::result_t GetValue(belvok::RegKey key, const std::string& name, uint32_t* type, void* buffer,
                         uint32_t size, uint32_t* out_size) const;
  oru::result_t GetValueByIndex(belvok::RegKey key, uint32_t index, uint32_t* type, void* buffer, uint32_t size,
                                uint32_t* out_size) const;
  oru::result_t SetValue(belvok::RegKey key, const std::string& name, uint32_t type, const void* data,
                         uint32_t size) const;
  oru::result_t SubkeyCount(belvok::RegKey key, uint32_t* count) const;
  oru::result_t ValueCount(belvok::RegKey key, uint32_t* count) const;
  oru::result_t DeleteKey(belvok::RegKey key, const std::string& name) const;
  oru::result_t DeleteValue(belvok::RegKey key, const std::string& name) const;
  oru::result_t CopyKey(belvok::RegKey source, belvok::ObjectRef* target_registry, belvok::RegKey target) const;
  oru::result_t Export(const std::string& path, belvok::ObjectRef* target_registry) const;

 private:
  belvok::ObjectRef* m_ref;
};

// One open key, closed when another is opened and on destruction.
class KeyHolder {
 public:
  explicit KeyHolder(belvok::ObjectRef* registry) noexcept : m_registry(registry) {}
  ~KeyHolder() { Close(); }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

  // 0x80000046 without a registry.
  oru::result_t Open(belvok::RegKey parent, const std::string& path, bool create);
  void Close() noexcept;
  belvok::RegKey key() const noexcept { return m_key; }
  const Registry& registry() const noexcept { return m_registry; }

 private:
  Registry m_registry;
  belvok::RegKey m_key = belvok::kRegClosedKey;
};

// An owned framework object, closed on destruction.
class FrameworkObject {
 public:
  FrameworkObject() = default;
  explicit FrameworkObject(belvok::ObjectRef* object) noexcept : m_object(object) {}
  ~FrameworkObject() { reset(); }
  FrameworkObject(const FrameworkObject&) = delete;
  FrameworkObject& operator=(const FrameworkObject&) = delete;

  belvok::ObjectRef* get() const noexcept { return m_object; }
  belvok::ObjectRef** out() noexcept {
    reset();
    return &m_object;
  }
  belvok::ObjectRef* release() noexcept {
    belvok::ObjectRef* object = m_object;
    m_object = nullptr;
    return object;
  }
  void reset() noexcept {
    CloseObject(m_object);
    m_object = nullptr;
  }

 private:
  belvok::ObjectRef* m_object = nullptr;
};

}  // namespace bl::upgrade
