#include "belvok_host/structure_serialization.h"

#include <cstring>
#include <memory>
#include <string>

#include "belvok_host/belvok_root.h"
#include "belvok_host/kernel_functions.h"
#include "belvok_host/root_services.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "runtime/ser_descriptor.h"

namespace belvok_host {

namespace {

using oru::result_t;
using Table = BelvokRoot::Table;
using Words = BelvokRoot::Words;

constexpr uint32_t kFieldPointer = 0x10;
constexpr uint32_t kFieldVector = 0x20;
constexpr uint32_t kRawBlock = 0x30;
constexpr uint32_t kString = 0x38;
constexpr uint32_t kFirstStructureType = 0x43;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kAllTypes = 0xFFFFFFFF;
// Nesting beyond this is taken for a type holding itself.
constexpr int kMaxDepth = 32;

uintptr_t Answer(result_t code) noexcept { return static_cast<uint32_t>(code); }

uint32_t ValueSize(const oru::SerFieldDescriptor& record) noexcept {
  switch (record.type) {
    case 0x02:
    case 0x26:
      return 1;
    case 0x03:
      return 2;
    case 0x04:
    case 0x06:
    case 0x0D:
      return 4;
    case kRawBlock:
      return record.size;
    default:
      return 0;
  }
}

// A vector read and resized through its record's helper: u32 count, then
// the elements as fields of the record's type.
bool IsSequence(const oru::SerFieldDescriptor& r) noexcept {
  return (r.flags & oru::ser_flags::kVector) != 0 && (r.flags & (kFieldPointer | kFieldVector)) == 0 &&
         (r.flags & oru::ser_flags::kArray) == 0 && r.vector_helper != nullptr;
}

// The record one element is read and written by; false when the element is
// of no form that reads back (its size unlike its type's).
bool ElementRecord(const oru::SerFieldDescriptor& r, oru::SerFieldDescriptor* element) noexcept {
  uint32_t size = 0;
  if (oru::Failed(r.vector_helper->element_size(&size)) || size == 0) return false;
  *element = r;
  element->flags = 0;
  element->offset = 0;
  element->size = size;
  if (r.type == kString) return size == sizeof(cStringObj);
  if (r.type >= kFirstStructureType || r.type == kRawBlock) return true;
  return ValueSize(*element) == size;
}

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  const size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

class Writer {
 public:
  Writer(const RootServices& services, std::vector<uint8_t>& out) : m_services(services), m_out(out) {}

  result_t Fields(uint32_t type, const uint8_t* base, int depth) {
    if (depth > kMaxDepth) return oru::eNotSupported;
    const oru::SerFieldDescriptor* records = m_services.FieldRecords(type);
    if (records == nullptr) return oru::eNotSupported;
    for (const oru::SerFieldDescriptor* r = records; !r->is_end(); ++r) {
      const result_t rc = r->flags == oru::ser_flags::kBaseRecord ? Fields(r->type, base, depth + 1)
                                                                  : Field(*r, base + r->offset, depth);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

 private:
  result_t Field(const oru::SerFieldDescriptor& r, const uint8_t* field, int depth) {
    if (IsSequence(r)) return Sequence(r, field, depth);
    if ((r.flags & (kFieldPointer | kFieldVector | oru::ser_flags::kArray | oru::ser_flags::kVector)) != 0) {
      return oru::eNotSupported;
    }
    if (r.type == kString) {
      const auto* text = reinterpret_cast<const cStringObj*>(field);
      const uint32_t length = text->data == nullptr ? 0 : text->length;
      PutWord(m_out, length);
      const auto* units = reinterpret_cast<const uint8_t*>(text->data);
      if (length != 0) m_out.insert(m_out.end(), units, units + size_t{length} * sizeof(char16_t));
      return oru::sOk;
    }
    if (r.type >= kFirstStructureType) return Fields(r.type, field, depth + 1);
    const uint32_t size = ValueSize(r);
    if (size == 0) return oru::eNotSupported;
    m_out.insert(m_out.end(), field, field + size);
    return oru::sOk;
  }

  result_t Sequence(const oru::SerFieldDescriptor& r, const uint8_t* field, int depth) {
    oru::SerFieldDescriptor element;
    if (!ElementRecord(r, &element)) return oru::eNotSupported;
    void* vector = const_cast<uint8_t*>(field);
    uint32_t count = 0;
    if (oru::Failed(r.vector_helper->size(vector, &count))) return oru::eNotSupported;
    PutWord(m_out, count);
    for (uint32_t i = 0; i < count; ++i) {
      void* at = nullptr;
      if (oru::Failed(r.vector_helper->at(vector, i, &at)) || at == nullptr) return oru::eNotSupported;
      const result_t rc = Field(element, static_cast<const uint8_t*>(at), depth + 1);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

  const RootServices& m_services;
  std::vector<uint8_t>& m_out;
};

// Reads the fields twice: once to check every length against the input,
// then (write) into the structure.
class Reader {
 public:
  Reader(const RootServices& services, const uint8_t* data, uint32_t size, bool write)
      : m_services(services), m_data(data), m_size(size), m_write(write) {}

  result_t Fields(uint32_t type, uintptr_t base, int depth) {
    if (depth > kMaxDepth) return oru::eNotSupported;
    const oru::SerFieldDescriptor* records = m_services.FieldRecords(type);
    if (records == nullptr) return oru::eNotSupported;
    for (const oru::SerFieldDescriptor* r = records; !r->is_end(); ++r) {
      const result_t rc = r->flags == oru::ser_flags::kBaseRecord ? Fields(r->type, base, depth + 1)
                                                                  : Field(*r, base + r->offset, depth);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

  bool AtEnd() const noexcept { return m_at == m_size; }

 private:
  result_t Field(const oru::SerFieldDescriptor& r, uintptr_t field, int depth) {
    if (IsSequence(r)) return Sequence(r, field, depth);
    if ((r.flags & (kFieldPointer | kFieldVector | oru::ser_flags::kArray | oru::ser_flags::kVector)) != 0) {
      return oru::eNotSupported;
    }
    if (r.type == kString) {
      uint32_t length = 0;
      if (!Take(&length, 4)) return kBadSerializedData;
      if (length > (m_size - m_at) / sizeof(char16_t)) return kBadSerializedData;
      const uint8_t* units = m_data + m_at;
      m_at += length * static_cast<uint32_t>(sizeof(char16_t));
      if (!m_write) return oru::sOk;
      std::u16string text(length, u'\0');
      if (length != 0) std::memcpy(text.data(), units, size_t{length} * sizeof(char16_t));
      return KernelAssignString(reinterpret_cast<cStringObj*>(field), 0, belvok::kToEnd, text.c_str(),
                                length * static_cast<uint32_t>(sizeof(char16_t)), belvok::kCodePageUtf16);
    }
    if (r.type >= kFirstStructureType) return Fields(r.type, field, depth + 1);
    const uint32_t size = ValueSize(r);
    if (size == 0) return oru::eNotSupported;
    if (m_size - m_at < size) return kBadSerializedData;
    if (m_write) std::memcpy(reinterpret_cast<void*>(field), m_data + m_at, size);
    m_at += size;
    return oru::sOk;
  }

  // The count first: every element is checked against the input before
  // the vector is resized and written.
  result_t Sequence(const oru::SerFieldDescriptor& r, uintptr_t field, int depth) {
    oru::SerFieldDescriptor element;
    if (!ElementRecord(r, &element)) return oru::eNotSupported;
    uint32_t count = 0;
    if (!Take(&count, 4)) return kBadSerializedData;
    // Bounded by the input, so that a lying count allocates nothing large.
    if (count > m_size - m_at) return kBadSerializedData;
    if (!m_write) {
      for (uint32_t i = 0; i < count; ++i) {
        const result_t rc = Field(element, 0, depth + 1);
        if (oru::Failed(rc)) return rc;
      }
      return oru::sOk;
    }
    void* vector = reinterpret_cast<void*>(field);
    result_t rc = r.vector_helper->resize(vector, count);
    if (oru::Failed(rc)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
      void* at = nullptr;
      if (oru::Failed(r.vector_helper->at(vector, i, &at)) || at == nullptr) return oru::eUnexpected;
      rc = Field(element, reinterpret_cast<uintptr_t>(at), depth + 1);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

  bool Take(void* value, uint32_t size) noexcept {
    if (m_size - m_at < size) return false;
    std::memcpy(value, m_data + m_at, size);
    m_at += size;
    return true;
  }

  const RootServices& m_services;
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_at = 0;
  bool m_write;
};

result_t Serialize(const BelvokRoot&, const RootServices& services, const Words& args) {
  const auto* structure = reinterpret_cast<const cSerializable*>(args[0]);
  auto serid = static_cast<uint32_t>(args[1]);
  auto* buffer = reinterpret_cast<uint8_t*>(args[2]);
  auto* size = reinterpret_cast<uint32_t*>(args[3]);
  if (structure == nullptr || size == nullptr) return oru::eInvalidArgument;
  if (serid == kAllTypes) serid = structure->GetSerId();
  std::vector<uint8_t> bytes;
  const result_t rc = SerializeStructure(services, structure, serid, &bytes);
  if (oru::Failed(rc)) return rc;
  const auto needed = static_cast<uint32_t>(bytes.size());
  if (buffer == nullptr) {
    *size = needed;
    return oru::sOk;
  }
  if (*size < needed) {
    *size = needed;
    return oru::eBufferTooSmall;
  }
  std::memcpy(buffer, bytes.data(), needed);
  *size = needed;
  return oru::sOk;
}

}  // namespace

result_t SerializeStructure(const RootServices& services, const cSerializable* structure, uint32_t serid,
                            std::vector<uint8_t>* out) {
  if (structure == nullptr || out == nullptr) return oru::eInvalidArgument;
  std::vector<uint8_t> bytes;
  PutWord(bytes, kSerializedMagic);
  PutWord(bytes, serid);
  PutWord(bytes, 0);
  try {
    const result_t rc = Writer(services, bytes).Fields(serid, reinterpret_cast<const uint8_t*>(structure), 0);
    if (oru::Failed(rc)) return rc;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  const auto body = static_cast<uint32_t>(bytes.size() - kHeaderSize);
  std::memcpy(bytes.data() + 8, &body, 4);
  *out = std::move(bytes);
  return oru::sOk;
}

result_t DeserializeStructure(BelvokRoot& root, const RootServices& services, const uint8_t* data, uint32_t size,
                              cSerializable** out) {
  if (data == nullptr || out == nullptr) return oru::eInvalidArgument;
  uint32_t header[3] = {};
  if (size < kHeaderSize) return kBadSerializedData;
  std::memcpy(header, data, sizeof header);
  if (header[0] != kSerializedMagic || header[2] != size - kHeaderSize) return kBadSerializedData;
  const uint32_t serid = header[1];
  if (*out != nullptr && (*out)->GetSerId() != serid) return oru::eInvalidArgument;
  try {
    Reader check(services, data + kHeaderSize, header[2], false);
    result_t rc = check.Fields(serid, 0, 0);
    if (oru::Failed(rc)) return rc;
    if (!check.AtEnd()) return kBadSerializedData;
    const bool made = *out == nullptr;
    if (made) {
      rc = root.Records().Create(serid, out);
      if (oru::Failed(rc)) return rc;
    }
    rc = Reader(services, data + kHeaderSize, header[2], true).Fields(serid, reinterpret_cast<uintptr_t>(*out), 0);
    if (oru::Failed(rc) && made) {
      root.Records().Destroy(*out);
      *out = nullptr;
    }
    return rc;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

void InstallStructureSerialization(BelvokRoot& root) {
  std::shared_ptr<RootServices> services = RootServicesOf(root);
  if (services == nullptr) return;
  BelvokRoot* const host = &root;
  root.SetOpHandler(Table::Object, belvok::kOpSerializeRecord, [host, services](void*, const Words& args) {
    return Answer(Serialize(*host, *services, args));
  });
  root.SetOpHandler(Table::Object, belvok::kOpDeserializeRecord, [host, services](void*, const Words& args) {
    return Answer(DeserializeStructure(*host, *services, reinterpret_cast<const uint8_t*>(args[0]),
                                       static_cast<uint32_t>(args[1]), reinterpret_cast<cSerializable**>(args[2])));
  });
}

}  // namespace belvok_host
