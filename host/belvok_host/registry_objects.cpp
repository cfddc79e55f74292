#include "belvok_host/registry_objects.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "belvok_host/belvok_root.h"
#include "belvok_host/kernel_functions.h"
#include "belvok_host/root_services.h"
#include "belvok_host/structure_operations.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "core/public/scheduler_record.h"
#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"
#include "settings_upgrade/public/belvok_registry.h"

namespace belvok_host {

namespace {

using belvok::ObjectRef;
using belvok::SystemRef;
using oru::result_t;
using Table = BelvokRoot::Table;
using Words = BelvokRoot::Words;
namespace rt = belvok::reg_type;
namespace ff = belvok::field_flags;

constexpr result_t kBadValue = kBadRegistryBlob;
// Elements a vector may take from one registry key.
constexpr uint32_t kMaxElements = 1u << 16;
constexpr uint32_t kMaxNesting = 32;

uintptr_t Answer(result_t code) noexcept { return static_cast<uint32_t>(code); }

template <class Fn>
belvok::Operation AsOperation(Fn fn) noexcept {
  return reinterpret_cast<belvok::Operation>(fn);
}

struct Impl;

// The reference handed out, with its owner beside it.
struct Handle {
  ObjectRef ref;
  Impl* impl;
};
static_assert(std::is_standard_layout_v<Handle>);

struct Impl {
  enum class Kind { Registry, Io };
  Kind kind = Kind::Registry;
  BelvokRoot* root = nullptr;
  Handle handle{};
  bool finished = false;
  std::mutex mutex;
  // A registry.
  RegistryTree tree;
  std::map<belvok::RegKey, std::shared_ptr<RegistryNode>> keys;
  belvok::RegKey next_key = 1;
  ObjectRef* io = nullptr;
  uint32_t read_only = 0;
  // An IO object.
  uint32_t io_kind = 0;
  oru::objptr_t<oru::IObject> stream;
  std::vector<uint8_t> bytes;
};

std::mutex g_mutex;
std::set<const Impl*> g_open;

Impl* Live(const ObjectRef* object) {
  if (object == nullptr) return nullptr;
  std::lock_guard lock(g_mutex);
  for (const Impl* impl : g_open) {
    if (&impl->handle.ref == object) return const_cast<Impl*>(impl);
  }
  return nullptr;
}

Impl* FromRef(ObjectRef* self) noexcept { return reinterpret_cast<Handle*>(self)->impl; }
Impl* FromSystem(SystemRef system) noexcept { return FromRef(belvok::ObjectOfSystem(system)); }

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// Writes `text` with its zero into the caller's buffer by the size rules.
result_t PutText(const std::string& text, uint32_t* out_size, char* buffer, uint32_t size) {
  const auto needed = static_cast<uint32_t>(text.size() + 1);
  if (out_size != nullptr) *out_size = needed;
  if (buffer == nullptr && size == 0) return oru::sOk;
  if (buffer == nullptr) return oru::eInvalidArgument;
  if (size < needed) return oru::eBufferTooSmall;
  std::memcpy(buffer, text.c_str(), needed);
  return oru::sOk;
}

result_t PutValue(const RegistryValue& value, uint32_t* out_size, uint32_t* out_type, void* buffer, uint32_t size) {
  const auto needed = static_cast<uint32_t>(value.data.size());
  if (out_size != nullptr) *out_size = needed;
  if (out_type != nullptr) *out_type = value.type;
  if (buffer == nullptr && size == 0) return oru::sOk;
  if (buffer == nullptr) return oru::eInvalidArgument;
  if (size < needed) return oru::eBufferTooSmall;
  if (needed != 0) std::memcpy(buffer, value.data.data(), needed);
  return oru::sOk;
}

// Under the registry's lock.
result_t Key(Impl& r, belvok::RegKey key, std::shared_ptr<RegistryNode>* out) {
  if (key == belvok::kRegRootParent) {
    *out = r.tree.Root();
    return oru::sOk;
  }
  const auto it = r.keys.find(key);
  if (it == r.keys.end()) return oru::eInvalidArgument;
  if (it->second->removed) return belvok::kRegistryNotFound;
  *out = it->second;
  return oru::sOk;
}

belvok::RegKey Keep(Impl& r, std::shared_ptr<RegistryNode> node) {
  const belvok::RegKey key = r.next_key++;
  if (r.next_key == belvok::kRegClosedKey) r.next_key = 1;
  r.keys[key] = std::move(node);
  return key;
}

// ---- registry object table ----

result_t OpenKey(ObjectRef* self, belvok::RegKey* out, belvok::RegKey parent, const char* path, uint32_t create) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = belvok::kRegClosedKey;
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  if (create != 0 && r.read_only != 0) return oru::eAccessDenied;
  std::shared_ptr<RegistryNode> base;
  result_t rc = Key(r, parent, &base);
  if (oru::Failed(rc)) return rc;
  std::shared_ptr<RegistryNode> node;
  rc = r.tree.Open(base, Text(path), create != 0, &node);
  if (oru::Failed(rc)) return rc;
  *out = Keep(r, std::move(node));
  return oru::sOk;
}

result_t OpenSubkeyByIndex(ObjectRef* self, belvok::RegKey* out, belvok::RegKey parent, uint32_t index, uint32_t) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = belvok::kRegClosedKey;
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  std::shared_ptr<RegistryNode> base;
  const result_t rc = Key(r, parent, &base);
  if (oru::Failed(rc)) return rc;
  if (index >= base->children.size()) return belvok::kRegistryNotFound;
  *out = Keep(r, base->children[index]);
  return oru::sOk;
}

result_t CloseKey(ObjectRef* self, belvok::RegKey key) {
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  if (key == belvok::kRegRootParent) return oru::sOk;
  return r.keys.erase(key) == 0 ? oru::eInvalidArgument : oru::sOk;
}

result_t KeyPath(ObjectRef* self, uint32_t* out_size, belvok::RegKey key, char* buffer, uint32_t size, uint32_t) {
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  return PutText(RegistryTree::FullPath(*node), out_size, buffer, size);
}

result_t SubkeyName(ObjectRef* self, uint32_t* out_size, belvok::RegKey key, uint32_t index, char* buffer,
                    uint32_t size, uint32_t) {
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  if (index >= node->children.size()) return belvok::kRegistryNotFound;
  return PutText(node->children[index]->name, out_size, buffer, size);
}

result_t GetValue(ObjectRef* self, uint32_t* out_size, belvok::RegKey key, const char* name, uint32_t* out_type,
                  void* buffer, uint32_t size) {
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  const RegistryValue* value = node->Value(Text(name));
  if (value == nullptr) return belvok::kRegistryNotFound;
  return PutValue(*value, out_size, out_type, buffer, size);
}

result_t GetValueByIndex(ObjectRef* self, uint32_t* out_size, belvok::RegKey key, uint32_t index,
                         uint32_t* out_type, void* buffer, uint32_t size) {
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  if (index >= node->values.size()) return belvok::kRegistryNotFound;
  return PutValue(node->values[index], out_size, out_type, buffer, size);
}

result_t ValueName(ObjectRef* self, uint32_t* out_size, belvok::RegKey key, uint32_t index, char* buffer,
                   uint32_t size) {
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  if (index >= node->values.size()) return belvok::kRegistryNotFound;
  return PutText(node->values[index].name, out_size, buffer, size);
}

// The stored bytes of a value given to SetValue.
bool StoredBytes(uint32_t type, const void* data, uint32_t size, uint32_t* stored_type, std::vector<uint8_t>* out) {
  *stored_type = type;
  if (type == rt::kStringObj) {
    const auto* text = static_cast<const cStringObj*>(data);
    out->assign(reinterpret_cast<const uint8_t*>(text->data),
                reinterpret_cast<const uint8_t*>(text->data) + size_t{text->data == nullptr ? 0 : text->length} * 2);
    return true;
  }
  if (type == rt::kOruString) {
    const auto* text = static_cast<const oru::string16_t*>(data);
    out->assign(reinterpret_cast<const uint8_t*>(text->data()),
                reinterpret_cast<const uint8_t*>(text->data()) + text->size() * 2);
    return true;
  }
  if (!IsValidRegistryValue(type, size)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->assign(bytes, bytes + size);
  return true;
}

result_t SetValue(ObjectRef* self, belvok::RegKey key, const char* name, uint32_t type, const void* data,
                  uint32_t size, uint32_t) {
  Impl& r = *FromRef(self);
  if (name == nullptr || (data == nullptr && (size != 0 || type == rt::kStringObj || type == rt::kOruString))) {
    return oru::eInvalidArgument;
  }
  std::vector<uint8_t> bytes;
  uint32_t stored_type = 0;
  if (!StoredBytes(type, data, size, &stored_type, &bytes)) return oru::eInvalidArgument;
  std::lock_guard lock(r.mutex);
  if (r.read_only != 0) return oru::eAccessDenied;
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  return RegistryTree::SetValue(*node, name, stored_type, bytes.data(), bytes.size());
}

result_t SubkeyCount(ObjectRef* self, uint32_t* out, belvok::RegKey key) {
  if (out == nullptr) return oru::eInvalidArgument;
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  *out = static_cast<uint32_t>(node->children.size());
  return oru::sOk;
}

result_t ValueCount(ObjectRef* self, uint32_t* out, belvok::RegKey key) {
  if (out == nullptr) return oru::eInvalidArgument;
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  *out = static_cast<uint32_t>(node->values.size());
  return oru::sOk;
}

result_t DeleteKey(ObjectRef* self, belvok::RegKey key, const char* name) {
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  if (r.read_only != 0) return oru::eAccessDenied;
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  return RegistryTree::DeleteSubkey(*node, Text(name));
}

result_t DeleteValue(ObjectRef* self, belvok::RegKey key, const char* name) {
  Impl& r = *FromRef(self);
  std::lock_guard lock(r.mutex);
  if (r.read_only != 0) return oru::eAccessDenied;
  std::shared_ptr<RegistryNode> node;
  const result_t rc = Key(r, key, &node);
  if (oru::Failed(rc)) return rc;
  for (auto it = node->values.begin(); it != node->values.end(); ++it) {
    if (SameRegistryName(it->name, Text(name))) {
      node->values.erase(it);
      return oru::sOk;
    }
  }
  return belvok::kRegistryNotFound;
}

// Both locks in address order (the same registry once).
template <class Fn>
result_t WithBoth(Impl& a, Impl& b, Fn fn) {
  if (&a == &b) {
    std::lock_guard lock(a.mutex);
    return fn();
  }
  std::scoped_lock lock(a.mutex, b.mutex);
  return fn();
}

result_t CopyKey(ObjectRef* self, belvok::RegKey source, ObjectRef* target_registry, belvok::RegKey target) {
  Impl& r = *FromRef(self);
  Impl* t = Live(target_registry);
  if (t == nullptr || t->kind != Impl::Kind::Registry) return oru::eInvalidArgument;
  return WithBoth(r, *t, [&]() -> result_t {
    if (t->read_only != 0) return oru::eAccessDenied;
    std::shared_ptr<RegistryNode> from;
    std::shared_ptr<RegistryNode> into;
    result_t rc = Key(r, source, &from);
    if (oru::Failed(rc)) return rc;
    rc = Key(*t, target, &into);
    if (oru::Failed(rc)) return rc;
    RegistryTree::Merge(*from, *into);
    return oru::sOk;
  });
}

result_t Export(ObjectRef* self, const char* path, ObjectRef* target_registry) {
  Impl& r = *FromRef(self);
  Impl* t = Live(target_registry);
  if (t == nullptr || t->kind != Impl::Kind::Registry) return oru::eInvalidArgument;
  return WithBoth(r, *t, [&]() -> result_t {
    if (t->read_only != 0) return oru::eAccessDenied;
    std::shared_ptr<RegistryNode> from;
    const result_t rc = r.tree.Open(r.tree.Root(), Text(path), false, &from);
    if (oru::Failed(rc)) return rc;
    RegistryTree::Merge(*from, *t->tree.Root());
    return oru::sOk;
  });
}

template <uint32_t Slot>
uintptr_t UnsupportedObjectOp(ObjectRef*) {
  return Answer(oru::eNotSupported);
}

const belvok::Operation* RegistryTable() {
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    std::array<belvok::Operation, kTableSlots> ops{AsOperation(&UnsupportedObjectOp<Slots>)...};
    ops[belvok::kRegOpenKey] = AsOperation(&OpenKey);
    ops[belvok::kRegOpenSubkeyByIndex] = AsOperation(&OpenSubkeyByIndex);
    ops[belvok::kRegCloseKey] = AsOperation(&CloseKey);
    ops[belvok::kRegKeyPath] = AsOperation(&KeyPath);
    ops[belvok::kRegSubkeyName] = AsOperation(&SubkeyName);
    ops[belvok::kRegGetValue] = AsOperation(&GetValue);
    ops[belvok::kRegGetValueByIndex] = AsOperation(&GetValueByIndex);
    ops[belvok::kRegValueName] = AsOperation(&ValueName);
    ops[belvok::kRegSetValue] = AsOperation(&SetValue);
    ops[belvok::kRegSubkeyCount] = AsOperation(&SubkeyCount);
    ops[belvok::kRegValueCount] = AsOperation(&ValueCount);
    ops[belvok::kRegDeleteKey] = AsOperation(&DeleteKey);
    ops[belvok::kRegDeleteValue] = AsOperation(&DeleteValue);
    ops[belvok::kRegCopyKey] = AsOperation(&CopyKey);
    ops[belvok::kRegExport] = AsOperation(&Export);
    return ops;
  }(std::make_index_sequence<kTableSlots>());
  return table.data();
}

const belvok::Operation* IoTable() {
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    return std::array<belvok::Operation, kTableSlots>{AsOperation(&UnsupportedObjectOp<Slots>)...};
  }(std::make_index_sequence<kTableSlots>());
  return table.data();
}

// ---- system table (both kinds) ----

result_t Injected(Impl& impl, uint32_t slot) { return impl.root->InjectedFailure(Table::System, slot); }

// The caller's stream behind an IO object, whichever interface it offers.
class IoStream {
 public:
  result_t Open(const Impl& io) {
    const uint32_t iid = io.io_kind == belvok::kIoOverStream ? oru::IIO::iid : belvok::IByteStream::iid;
    void* raw = nullptr;
    if (io.stream == nullptr || io.stream->QueryInterface(iid, &raw) < 0 || raw == nullptr) {
      return oru::eNotSupported;
    }
    if (iid == oru::IIO::iid) {
      m_io = oru::objptr_t<oru::IIO>(static_cast<oru::IIO*>(raw));
    } else {
      m_bytes = oru::objptr_t<belvok::IByteStream>(static_cast<belvok::IByteStream*>(raw));
    }
    return oru::sOk;
  }

  result_t Rewind() {
    if (m_io == nullptr) return m_bytes->SetPosition(0);
    uint64_t position = 0;
    return m_io->Seek(oru::IIO::kFromStart, 0, &position);
  }
  result_t Read(void* buffer, uint32_t count, uint32_t* read) {
    return m_io != nullptr ? m_io->Read(buffer, count, read) : m_bytes->Read(buffer, count, read);
  }
  result_t Write(const void* buffer, uint32_t count, uint32_t* written) {
    return m_io != nullptr ? m_io->Write(buffer, count, written) : m_bytes->Write(buffer, count, written);
  }
  result_t SetSize(uint64_t size) { return m_io != nullptr ? m_io->SetSize(size) : m_bytes->SetSize(size); }

 private:
  oru::objptr_t<oru::IIO> m_io;
  oru::objptr_t<belvok::IByteStream> m_bytes;
};

constexpr uint32_t kChunk = 32768;

// The whole content of an IO object.
result_t ReadAll(Impl& io, std::vector<uint8_t>* out) {
  if (io.io_kind == belvok::kIoTemporary) {
    *out = io.bytes;
    return oru::sOk;
  }
  IoStream stream;
  result_t rc = stream.Open(io);
  if (oru::Succeeded(rc)) rc = stream.Rewind();
  if (oru::Failed(rc)) return rc;
  out->clear();
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    uint32_t read = 0;
    rc = stream.Read(chunk.data(), kChunk, &read);
    if (oru::Failed(rc)) return rc;
    if (read == 0) return oru::sOk;
    if (read > kChunk) return oru::eUnexpected;
    out->insert(out->end(), chunk.begin(), chunk.begin() + read);
  }
}

// Replaces the whole content of an IO object by `blob`.
result_t WriteAll(Impl& io, const std::vector<uint8_t>& blob) {
  if (io.io_kind == belvok::kIoTemporary) {
    io.bytes = blob;
    return oru::sOk;
  }
  IoStream stream;
  result_t rc = stream.Open(io);
  if (oru::Succeeded(rc)) rc = stream.Rewind();
  if (oru::Failed(rc)) return rc;
  for (size_t done = 0; done < blob.size();) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(blob.size() - done, kChunk));
    uint32_t written = 0;
    rc = stream.Write(blob.data() + done, count, &written);
    if (oru::Failed(rc)) return rc;
    // A stream that takes nothing would hold a cut blob.
    if (written == 0) return oru::eUnspecified;
    if (written > count) return oru::eUnexpected;
    done += written;
  }
  return stream.SetSize(blob.size());
}

result_t SetUint32Property(SystemRef system, uint32_t id, uint32_t value) {
  Impl& impl = *FromSystem(system);
  if (const result_t failure = Injected(impl, belvok::kOpSetUint32Property); failure != 0) return failure;
  std::lock_guard lock(impl.mutex);
  if (impl.kind != Impl::Kind::Registry) return oru::eInvalidArgument;
  if (id == belvok::kPropertyRegistryReadOnly) {
    impl.read_only = value;
  } else if (id != belvok::kPropertyRegistryReserved) {
    return oru::eInvalidArgument;
  }
  return oru::sOk;
}

result_t SetPointerProperty(SystemRef system, uint32_t id, void* value) {
  Impl& impl = *FromSystem(system);
  if (const result_t failure = Injected(impl, belvok::kOpSetPointerProperty); failure != 0) return failure;
  std::lock_guard lock(impl.mutex);
  if (impl.kind == Impl::Kind::Registry && id == belvok::kPropertyRegistryIo) {
    impl.io = static_cast<ObjectRef*>(value);
    return oru::sOk;
  }
  if (impl.kind == Impl::Kind::Io && id == belvok::kPropertyIoStream) {
    impl.stream = oru::objptr_t<oru::IObject>::share(static_cast<oru::IObject*>(value));
    return oru::sOk;
  }
  return oru::eInvalidArgument;
}

result_t FinishCreation(SystemRef system) {
  Impl& impl = *FromSystem(system);
  if (const result_t failure = Injected(impl, belvok::kOpFinishCreation); failure != 0) return failure;
  if (impl.kind == Impl::Kind::Io) {
    std::lock_guard lock(impl.mutex);
    if (impl.io_kind != belvok::kIoTemporary && impl.stream == nullptr) return oru::eInvalidArgument;
    impl.finished = true;
    return oru::sOk;
  }
  ObjectRef* io_ref = nullptr;
  {
    std::lock_guard lock(impl.mutex);
    io_ref = impl.io;
  }
  if (io_ref != nullptr) {
    Impl* io = Live(io_ref);
    if (io == nullptr || io->kind != Impl::Kind::Io) return oru::eInvalidArgument;
    std::vector<uint8_t> blob;
    result_t rc = oru::sOk;
    {
      std::lock_guard lock(io->mutex);
      rc = ReadAll(*io, &blob);
    }
    if (oru::Failed(rc)) return rc;
    if (!blob.empty()) {
      std::lock_guard lock(impl.mutex);
      rc = impl.tree.Load(blob.data(), blob.size());
      if (oru::Failed(rc)) return rc;
    }
  }
  std::lock_guard lock(impl.mutex);
  impl.finished = true;
  return oru::sOk;
}

result_t Close(SystemRef system) {
  Impl* impl = FromSystem(system);
  if (const result_t failure = Injected(*impl, belvok::kOpClose); failure != 0) return failure;
  {
    std::lock_guard lock(g_mutex);
    g_open.erase(impl);
  }
  delete impl;
  return oru::sOk;
}

template <uint32_t Slot>
uintptr_t UnsupportedSystemOp(SystemRef) {
  return Answer(oru::eNotSupported);
}

const belvok::Operation* SystemTable() {
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    std::array<belvok::Operation, kTableSlots> ops{AsOperation(&UnsupportedSystemOp<Slots>)...};
    ops[belvok::kOpSetUint32Property] = AsOperation(&SetUint32Property);
    ops[belvok::kOpSetPointerProperty] = AsOperation(&SetPointerProperty);
    ops[belvok::kOpFinishCreation] = AsOperation(&FinishCreation);
    ops[belvok::kOpClose] = AsOperation(&Close);
    return ops;
  }(std::make_index_sequence<kTableSlots>());
  return table.data();
}

ObjectRef* MakeObject(BelvokRoot& root, Impl::Kind kind, uint32_t io_kind) {
  auto* impl = new Impl;
  impl->kind = kind;
  impl->root = &root;
  impl->io_kind = io_kind;
  impl->handle.ref.object_table = kind == Impl::Kind::Registry ? RegistryTable() : IoTable();
  impl->handle.ref.system_table = SystemTable();
  impl->handle.impl = impl;
  std::lock_guard lock(g_mutex);
  g_open.insert(impl);
  return &impl->handle.ref;
}

// ---- structures over a registry path ----

class RegistryStructures {
 public:
  RegistryStructures(BelvokRoot& root, const RootServices& services, const StructureTypes* types,
                     belvok::FieldFilter filter = nullptr, void* context = nullptr)
      : m_root(root), m_services(services), m_types(types), m_filter(filter), m_context(context) {}

  result_t Write(const uint8_t* base, uint32_t serid, RegistryNode& node, uint32_t depth) const {
    if (depth > kMaxNesting) return kBadValue;
    const oru::SerFieldDescriptor* records = m_services.FieldRecords(serid);
    if (records == nullptr) return belvok::kBelvokNotFound;
    for (const oru::SerFieldDescriptor* f = records; !f->is_end(); ++f) {
      const result_t rc = WriteField(*f, base + f->offset, node, depth);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

  result_t Read(uint8_t* base, uint32_t serid, const RegistryNode& node, uint32_t depth) const {
    if (depth > kMaxNesting) return kBadValue;
    const oru::SerFieldDescriptor* records = m_services.FieldRecords(serid);
    if (records == nullptr) return belvok::kBelvokNotFound;
    for (const oru::SerFieldDescriptor* f = records; !f->is_end(); ++f) {
      if (m_filter != nullptr && m_filter(belvok::kFilterEventField, f, m_context) == belvok::kFilterSkip) continue;
      const result_t rc = ReadField(*f, base + f->offset, node, depth);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

 private:
  struct VectorWords {
    uint8_t* data;
    uint32_t used;
    uint32_t allocated;
  };

  static std::string Name(const oru::SerFieldDescriptor& f) { return f.name == nullptr ? std::string() : f.name; }

  static std::shared_ptr<RegistryNode> Subkey(RegistryNode& node, const std::string& name) {
    std::shared_ptr<RegistryNode> child = node.Child(name);
    if (child == nullptr) {
      child = std::make_shared<RegistryNode>();
      child->name = name;
      child->parent = &node;
      node.children.push_back(child);
    }
    return child;
  }

  static std::string ElementName(uint32_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "%04u", index);
    return name;
  }

  uint32_t ElementSize(const oru::SerFieldDescriptor& f) const {
    if ((f.flags & ff::kPointer) != 0) return sizeof(void*);
    return m_types == nullptr ? 0 : m_types->TypeSize(f.type);
  }

  result_t WriteField(const oru::SerFieldDescriptor& f, const uint8_t* at, RegistryNode& node, uint32_t depth) const {
    const std::string name = Name(f);
    if ((f.flags & ff::kVector) != 0) {
      VectorWords v;
      std::memcpy(&v, at, sizeof v);
      const uint32_t size = ElementSize(f);
      if (f.type < belvok::kFirstStructureType || size == 0) return oru::sOk;
      const std::shared_ptr<RegistryNode> sub = Subkey(node, name);
      for (uint32_t i = 0; v.data != nullptr && uint64_t{i + 1} * size <= v.used; ++i) {
        const uint8_t* element = v.data + uint64_t{i} * size;
        const std::shared_ptr<RegistryNode> key = Subkey(*sub, ElementName(i));
        result_t rc = oru::sOk;
        if ((f.flags & ff::kPointer) != 0) {
          rc = WritePointed(*reinterpret_cast<cSerializable* const*>(element), *key, depth);
        } else {
          rc = Write(element, f.type, *key, depth + 1);
        }
        if (oru::Failed(rc)) return rc;
      }
      return oru::sOk;
    }
    if ((f.flags & ff::kEmbedded) != 0) return Write(at, f.type, node, depth + 1);
    if ((f.flags & ff::kPointer) != 0) {
      const auto* pointed = *reinterpret_cast<cSerializable* const*>(at);
      if (pointed == nullptr) return oru::sOk;
      return WritePointed(pointed, *Subkey(node, name), depth);
    }
    if ((f.flags & ~(ff::kNoImport | ff::kTypeRecord)) != 0) return oru::sOk;
    if (f.type >= belvok::kFirstStructureType) {
      if (name.empty()) return Write(at, f.type, node, depth + 1);
      return Write(at, f.type, *Subkey(node, name), depth + 1);
    }
    if (name.empty()) return oru::sOk;
    return WriteValue(f, at, node, name);
  }

  result_t WritePointed(const cSerializable* pointed, RegistryNode& key, uint32_t depth) const {
    if (pointed == nullptr) return oru::sOk;
    const uint32_t serid = pointed->GetSerId();
    result_t rc = RegistryTree::SetValue(key, belvok::kSerIdValueName, rt::kUInt32,
                                         reinterpret_cast<const uint8_t*>(&serid), 4);
    if (oru::Failed(rc)) return rc;
    return Write(reinterpret_cast<const uint8_t*>(pointed), serid, key, depth + 1);
  }

  static result_t WriteValue(const oru::SerFieldDescriptor& f, const uint8_t* at, RegistryNode& node,
                             const std::string& name) {
    switch (f.type) {
      case rt::kUInt32:
      case rt::kUInt32b:
        return RegistryTree::SetValue(node, name, rt::kUInt32, at, 4);
      case rt::kUInt64:
        return RegistryTree::SetValue(node, name, rt::kUInt64, at, 8);
      case rt::kStringObj: {
        const auto* text = reinterpret_cast<const cStringObj*>(at);
        const size_t bytes = text->data == nullptr ? 0 : size_t{text->length} * 2;
        return RegistryTree::SetValue(node, name, rt::kText16, reinterpret_cast<const uint8_t*>(text->data), bytes);
      }
      case rt::kOruString: {
        const auto* text = reinterpret_cast<const oru::string16_t*>(at);
        return RegistryTree::SetValue(node, name, rt::kText16, reinterpret_cast<const uint8_t*>(text->data()),
                                      text->size() * 2);
      }
      case rt::kText8:
      case rt::kText16:
        // Texts held by pointer belong to their structure's own code.
        return oru::sOk;
      default:
        return RegistryTree::SetValue(node, name, rt::kBytes, at, f.size);
    }
  }

  result_t ReadField(const oru::SerFieldDescriptor& f, uint8_t* at, const RegistryNode& node, uint32_t depth) const {
    // Such a field keeps what it holds.
    if ((f.flags & ff::kNoImport) != 0) return oru::sOk;
    const std::string name = Name(f);
    if ((f.flags & ff::kVector) != 0) {
      if (f.type < belvok::kFirstStructureType) return oru::sOk;
      const std::shared_ptr<RegistryNode> sub = node.Child(name);
      if (sub == nullptr) return oru::sOk;
      return ReadVector(f, at, *sub, depth);
    }
    if ((f.flags & ff::kEmbedded) != 0) return Read(at, f.type, node, depth + 1);
    if ((f.flags & ff::kPointer) != 0) {
      const std::shared_ptr<RegistryNode> sub = node.Child(name);
      if (sub == nullptr) return oru::sOk;
      return ReadPointed(reinterpret_cast<cSerializable**>(at), *sub, depth, f.type);
    }
    if ((f.flags & ~(ff::kNoImport | ff::kTypeRecord)) != 0) return oru::sOk;
    if (f.type >= belvok::kFirstStructureType) {
      if (name.empty()) return Read(at, f.type, node, depth + 1);
      const std::shared_ptr<RegistryNode> sub = node.Child(name);
      return sub == nullptr ? oru::sOk : Read(at, f.type, *sub, depth + 1);
    }
    if (name.empty()) return oru::sOk;
    const RegistryValue* value = node.Value(name);
    return value == nullptr ? oru::sOk : ReadValue(f, at, *value);
  }

  // Without "#serid" the structure held, else the field's own type.
  result_t ReadPointed(cSerializable** slot, const RegistryNode& key, uint32_t depth, uint32_t declared) const {
    const RegistryValue* type = key.Value(belvok::kSerIdValueName);
    uint32_t serid = *slot != nullptr ? (*slot)->GetSerId() : declared;
    if (type != nullptr) {
      if (type->type != rt::kUInt32 || type->data.size() != 4) return kBadValue;
      std::memcpy(&serid, type->data.data(), 4);
    }
    if (m_services.FieldRecords(serid) == nullptr) return belvok::kBelvokNotFound;
    if (*slot != nullptr && (*slot)->GetSerId() != serid) {
      const result_t rc = m_root.Records().Destroy(*slot);
      if (oru::Failed(rc)) return rc;
      *slot = nullptr;
    }
    if (*slot == nullptr) {
      const result_t rc = m_root.Records().Create(serid, slot);
      if (oru::Failed(rc)) return rc;
    }
    return Read(reinterpret_cast<uint8_t*>(*slot), serid, key, depth + 1);
  }

  result_t ReadVector(const oru::SerFieldDescriptor& f, uint8_t* at, const RegistryNode& sub, uint32_t depth) const {
    const oru::SerVectorHelper* helper = f.vector_helper;
    if (helper == nullptr) return oru::eNotSupported;
    const auto count = static_cast<uint32_t>(sub.children.size());
    if (count > kMaxElements) return kBadValue;
    result_t rc = helper->resize(at, count);
    if (oru::Failed(rc)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
      const std::shared_ptr<RegistryNode> key = sub.Child(ElementName(i));
      if (key == nullptr) continue;
      void* element = nullptr;
      rc = helper->at(at, i, &element);
      if (oru::Failed(rc)) return rc;
      if ((f.flags & ff::kPointer) != 0) {
        rc = ReadPointed(static_cast<cSerializable**>(element), *key, depth, f.type);
      } else {
        rc = Read(static_cast<uint8_t*>(element), f.type, *key, depth + 1);
      }
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

  static result_t ReadValue(const oru::SerFieldDescriptor& f, uint8_t* at, const RegistryValue& value) {
    const size_t size = value.data.size();
    switch (f.type) {
      case rt::kUInt32:
      case rt::kUInt32b:
        if ((value.type != rt::kUInt32 && value.type != rt::kUInt32b) || size != 4) return kBadValue;
        std::memcpy(at, value.data.data(), 4);
        return oru::sOk;
      case rt::kUInt64:
        if (value.type != rt::kUInt64 || size != 8) return kBadValue;
        std::memcpy(at, value.data.data(), 8);
        return oru::sOk;
      case rt::kStringObj:
      case rt::kOruString: {
        if (value.type != rt::kText16 && value.type != rt::kStringObj && value.type != rt::kOruString) {
          return kBadValue;
        }
        std::u16string text(size / 2, u'\0');
        if (size != 0) std::memcpy(text.data(), value.data.data(), size);
        if (f.type == rt::kOruString) {
          reinterpret_cast<oru::string16_t*>(at)->assign(text.data(), text.size());
          return oru::sOk;
        }
        return KernelAssignString(reinterpret_cast<cStringObj*>(at), 0, belvok::kToEnd, text.c_str(), 0,
                                  belvok::kCodePageUtf16);
      }
      case rt::kText8:
      case rt::kText16:
        return oru::sOk;
      default:
        if (value.type != rt::kBytes || size != f.size) return kBadValue;
        if (size != 0) std::memcpy(at, value.data.data(), size);
        return oru::sOk;
    }
  }

  BelvokRoot& m_root;
  const RootServices& m_services;
  const StructureTypes* m_types;
  belvok::FieldFilter m_filter;
  void* m_context;
};

// The key at `path` of an open registry, with the registry's lock held while `fn` runs.
template <class Fn>
result_t AtPath(ObjectRef* registry, const char* path, bool create, Fn fn) {
  Impl* r = Live(registry);
  if (r == nullptr || r->kind != Impl::Kind::Registry) return oru::eInvalidArgument;
  std::lock_guard lock(r->mutex);
  if (create && r->read_only != 0) return oru::eAccessDenied;
  std::shared_ptr<RegistryNode> node;
  const result_t rc = r->tree.Open(r->tree.Root(), Text(path), create, &node);
  if (oru::Failed(rc)) return rc;
  return fn(*node);
}

uintptr_t SerializeToRegistry(BelvokRoot& root, const Words& args) {
  const auto* structure = reinterpret_cast<const cSerializable*>(args[0]);
  const auto serid = static_cast<uint32_t>(args[1]);
  const auto services = RootServicesOf(root);
  if (structure == nullptr || services == nullptr) return Answer(oru::eInvalidArgument);
  const auto types = StructureTypesOf(root);
  const RegistryStructures io(root, *services, types.get());
  return Answer(AtPath(reinterpret_cast<ObjectRef*>(args[2]), reinterpret_cast<const char*>(args[3]), true,
                       [&](RegistryNode& node) {
                         return io.Write(reinterpret_cast<const uint8_t*>(structure), serid, node, 0);
                       }));
}

uintptr_t DeserializeFromRegistry(BelvokRoot& root, const Words& args) {
  auto** holder = reinterpret_cast<cSerializable**>(args[0]);
  const auto serid = static_cast<uint32_t>(args[3]);
  const auto services = RootServicesOf(root);
  if (holder == nullptr || services == nullptr) return Answer(oru::eInvalidArgument);
  const auto types = StructureTypesOf(root);
  const RegistryStructures io(root, *services, types.get());
  if (*holder != nullptr && !RecordStore::IsClass(serid)) {
    // A plain record of a type known by its field records only (an element
    // of a vector of such records): it has no table to ask, so it is read
    // as that type.
    return Answer(AtPath(reinterpret_cast<ObjectRef*>(args[1]), reinterpret_cast<const char*>(args[2]), false,
                         [&](RegistryNode& node) { return io.Read(reinterpret_cast<uint8_t*>(*holder), serid, node, 0); }));
  }
  if (*holder != nullptr && !(*holder)->IsBasedOn(serid)) return Answer(oru::eInvalidType);
  bool made = false;
  const result_t rc = AtPath(reinterpret_cast<ObjectRef*>(args[1]), reinterpret_cast<const char*>(args[2]), false,
                             [&](RegistryNode& node) -> result_t {
                               if (*holder == nullptr) {
                                 const result_t created = root.Records().Create(serid, holder);
                                 if (oru::Failed(created)) return created;
                                 made = true;
                               }
                               return io.Read(reinterpret_cast<uint8_t*>(*holder), (*holder)->GetSerId(), node, 0);
                             });
  if (oru::Failed(rc) && made) {
    static_cast<void>(root.Records().Destroy(*holder));
    *holder = nullptr;
  }
  return Answer(rc);
}

uintptr_t FilteredDeserialize(BelvokRoot& root, const Words& args) {
  auto* structure = reinterpret_cast<cSerializable*>(args[0]);
  const auto services = RootServicesOf(root);
  if (structure == nullptr || services == nullptr) return Answer(oru::eInvalidArgument);
  const auto types = StructureTypesOf(root);
  const RegistryStructures io(root, *services, types.get(), reinterpret_cast<belvok::FieldFilter>(args[4]),
                              reinterpret_cast<void*>(args[5]));
  return Answer(AtPath(reinterpret_cast<ObjectRef*>(args[1]), reinterpret_cast<const char*>(args[2]), false,
                       [&](RegistryNode& node) {
                         return io.Read(reinterpret_cast<uint8_t*>(structure), structure->GetSerId(), node, 0);
                       }));
}

bool IsIoKind(uint32_t kind) noexcept {
  return kind == belvok::kIoOverStream || kind == belvok::kIoOverStream2 || kind == belvok::kIoTemporary;
}

}  // namespace

RegistryTree* RegistryTreeOf(ObjectRef* object) {
  Impl* impl = Live(object);
  return impl == nullptr || impl->kind != Impl::Kind::Registry ? nullptr : &impl->tree;
}

std::vector<uint8_t>* TemporaryIoBytes(ObjectRef* object) {
  Impl* impl = Live(object);
  return impl == nullptr || impl->kind != Impl::Kind::Io || impl->io_kind != belvok::kIoTemporary ? nullptr
                                                                                                   : &impl->bytes;
}

result_t SaveRegistry(ObjectRef* registry) {
  Impl* r = Live(registry);
  if (r == nullptr || r->kind != Impl::Kind::Registry) return oru::eInvalidArgument;
  std::vector<uint8_t> blob;
  ObjectRef* io_ref = nullptr;
  {
    std::lock_guard lock(r->mutex);
    if (r->read_only != 0) return oru::eAccessDenied;
    io_ref = r->io;
    blob = r->tree.Save();
  }
  Impl* io = Live(io_ref);
  if (io == nullptr || io->kind != Impl::Kind::Io) return oru::eInvalidArgument;
  std::lock_guard lock(io->mutex);
  return WriteAll(*io, blob);
}

size_t OpenRegistryObjectCount() {
  std::lock_guard lock(g_mutex);
  return g_open.size();
}

void InstallRegistryObjects(BelvokRoot& root) {
  BelvokRoot* const host = &root;
  const BelvokRoot::OpHandler make_other = root.OpHandlerFor(Table::System, belvok::kOpCreateObject);
  root.SetOpHandler(Table::System, belvok::kOpCreateObject, [host, make_other](void* self, const Words& args) {
    const auto interface = static_cast<uint32_t>(args[1]);
    const auto plugin = static_cast<uint32_t>(args[2]);
    const bool registry = interface == belvok::kInterfaceRegistry && plugin == belvok::kRegistryImplementation;
    const bool io = interface == belvok::kInterfaceIo && IsIoKind(plugin);
    if (self == static_cast<const void*>(host->System()) && (registry || io)) {
      auto** out = reinterpret_cast<ObjectRef**>(args[0]);
      if (out == nullptr) return Answer(oru::eInvalidArgument);
      *out = MakeObject(*host, registry ? Impl::Kind::Registry : Impl::Kind::Io, io ? plugin : 0);
      return Answer(oru::sOk);
    }
    return make_other ? make_other(self, args) : Answer(oru::eNotSupported);
  });
  const BelvokRoot::OpHandler walk = root.OpHandlerFor(Table::Object, belvok::kOpSerializeToRegistry);
  root.SetOpHandler(Table::Object, belvok::kOpSerializeToRegistry, [host, walk](void* self, const Words& args) {
    if (Live(reinterpret_cast<ObjectRef*>(args[2])) != nullptr) return SerializeToRegistry(*host, args);
    return walk ? walk(self, args) : Answer(oru::eNotSupported);
  });
  root.SetOpHandler(Table::Object, belvok::kOpDeserializeFromRegistry,
                    [host](void*, const Words& args) { return DeserializeFromRegistry(*host, args); });
  root.SetOpHandler(Table::Object, belvok::kOpFilteredDeserialize,
                    [host](void*, const Words& args) { return FilteredDeserialize(*host, args); });
  root.SetOpHandler(Table::Object, belvok::kOpConstructInPlace, [host](void*, const Words& args) {
    return Answer(host->Records().ConstructAt(static_cast<uint32_t>(args[0]), reinterpret_cast<void*>(args[1]),
                                              static_cast<uint32_t>(args[2])));
  });
  root.SetOpHandler(Table::Object, belvok::kOpDestroyInPlace, [host](void*, const Words& args) {
    return Answer(host->Records().DestroyAt(reinterpret_cast<cSerializable*>(args[0])));
  });
}

}  // namespace belvok_host
