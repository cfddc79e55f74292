#include "belvok_host/structure_operations.h"

#include <cstring>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "belvok_host/structure_walk.h"
#include "core/public/belvok_root_services.h"
#include "core/public/profile_structures.h"
#include "runtime/result.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"
#include "statistics/public/belvok_structure_operations.h"

namespace belvok_host {

namespace {

using Table = BelvokRoot::Table;
using Words = BelvokRoot::Words;

constexpr uint32_t kFieldPointer = 0x10;
constexpr uint32_t kFieldVector = 0x20;
constexpr uint32_t kFirstStructureType = 0x43;
constexpr oru::result_t kDifferent = static_cast<oru::result_t>(0x80000040);
// Nesting beyond this is taken for a loop of pointers.
constexpr int kMaxDepth = 32;

std::mutex g_mutex;
std::map<const BelvokRoot*, std::weak_ptr<StructureTypes>> g_types;

uintptr_t Answer(oru::result_t code) noexcept { return static_cast<uint32_t>(code); }

struct Bytes {
  const uint8_t* data;
  uint32_t length;
};

uint32_t PlainSize(uint32_t type) noexcept {
  switch (type) {
    case 0x02:
    case 0x26:
      return 1;
    case 0x03:
      return 2;
    case 0x04:
    case 0x06:
    case 0x0D:
      return 4;
    default:
      return 0;
  }
}

class Comparison {
 public:
  Comparison(const RootServices& services, const StructureTypes& types) : m_services(services), m_types(types) {}

  // 0 equal, 1 different, negative not comparable.
  oru::result_t Structures(uint32_t type, const uint8_t* a, const uint8_t* b, int depth) const {
    if (depth > kMaxDepth) return belvok::kBelvokNotFound;
    const oru::SerFieldDescriptor* records = m_services.FieldRecords(type);
    if (records == nullptr) return belvok::kBelvokNotFound;
    for (const oru::SerFieldDescriptor* r = records; r->flags != 0xFFFFFFFF; ++r) {
      const oru::result_t rc = Field(*r, a + r->offset, b + r->offset, depth);
      if (rc != 0) return rc;
    }
    return 0;
  }

 private:
  template <class T>
  static T Read(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
  }

  oru::result_t Field(const oru::SerFieldDescriptor& r, const uint8_t* a, const uint8_t* b, int depth) const {
    const uint32_t type = r.type;
    if ((r.flags & kFieldVector) != 0 || type == 0x3A) {
      const auto x = Read<Bytes>(a);
      const auto y = Read<Bytes>(b);
      if (x.length != y.length) return 1;
      if (x.length == 0) return 0;
      // Structures hold pointers of their own: element by element.
      const uint32_t size = m_types.TypeSize(type);
      if ((r.flags & kFieldVector) != 0 && (r.flags & kFieldPointer) == 0 && type >= kFirstStructureType &&
          size != 0 && m_services.FieldRecords(type) != nullptr) {
        for (uint32_t at = 0; at + size <= x.length; at += size) {
          const oru::result_t rc = Structures(type, x.data + at, y.data + at, depth + 1);
          if (rc != 0) return rc;
        }
        return 0;
      }
      return std::memcmp(x.data, y.data, x.length) == 0 ? 0 : 1;
    }
    if ((r.flags & kFieldPointer) != 0) {
      const uint8_t* pa = Read<const uint8_t*>(a);
      const uint8_t* pb = Read<const uint8_t*>(b);
      if (pa == pb) return 0;
      if (pa == nullptr || pb == nullptr) return 1;
      if (type >= kFirstStructureType) {
        const auto* x = reinterpret_cast<const cSerializable*>(pa);
        const auto* y = reinterpret_cast<const cSerializable*>(pb);
        if (x->GetSerId() != y->GetSerId()) return 1;
        return Structures(x->GetSerId(), pa, pb, depth + 1);
      }
      return Value(r, type, pa, pb, depth);
    }
    return Value(r, type, a, b, depth);
  }

  oru::result_t Value(const oru::SerFieldDescriptor& r, uint32_t type, const uint8_t* a, const uint8_t* b,
                      int depth) const {
    switch (type) {
      case 0x09: {
        const char* x = Read<const char*>(a);
        const char* y = Read<const char*>(b);
        if (x == nullptr || y == nullptr) return x == y ? 0 : 1;
        return std::strcmp(x, y) == 0 ? 0 : 1;
      }
      case 0x0A: {
        const char16_t* x = Read<const char16_t*>(a);
        const char16_t* y = Read<const char16_t*>(b);
        if (x == nullptr || y == nullptr) return x == y ? 0 : 1;
        for (; *x != 0 && *x == *y; ++x, ++y) {
        }
        return *x == *y ? 0 : 1;
      }
      case 0x38: {
        const auto* x = reinterpret_cast<const cStringObj*>(a);
        const auto* y = reinterpret_cast<const cStringObj*>(b);
        if (x->length != y->length) return 1;
        return x->length == 0 || std::memcmp(x->data, y->data, x->length * sizeof(char16_t)) == 0 ? 0 : 1;
      }
      default:
        break;
    }
    if (type >= kFirstStructureType) return Structures(type, a, b, depth + 1);
    const uint32_t size = type == 0x30 || PlainSize(type) == 0 ? r.size : PlainSize(type);
    return std::memcmp(a, b, size) == 0 ? 0 : 1;
  }

  const RootServices& m_services;
  const StructureTypes& m_types;
};

uintptr_t CompareStructures(const BelvokRoot& root, const Words& args) {
  const auto* a = reinterpret_cast<const cSerializable*>(args[0]);
  const auto* b = reinterpret_cast<const cSerializable*>(args[1]);
  if (a == nullptr || b == nullptr) return Answer(oru::eInvalidArgument);
  if (a == b) return Answer(oru::sOk);
  if (a->GetSerId() != b->GetSerId()) return Answer(kDifferent);
  const auto services = RootServicesOf(root);
  const auto types = StructureTypesOf(root);
  if (services == nullptr || types == nullptr) return Answer(belvok::kBelvokNotFound);
  const oru::result_t rc = Comparison(*services, *types)
                               .Structures(a->GetSerId(), reinterpret_cast<const uint8_t*>(a),
                                           reinterpret_cast<const uint8_t*>(b), 0);
  if (rc < 0) return Answer(rc);
  return Answer(rc == 0 ? oru::sOk : kDifferent);
}

uintptr_t GetTypeSize(const BelvokRoot& root, const Words& args) {
  auto* out = reinterpret_cast<uint32_t*>(args[1]);
  if (out == nullptr) return Answer(oru::eInvalidArgument);
  const auto type = static_cast<uint32_t>(args[0]);
  uint32_t size = PlainSize(type);
  if (size == 0) {
    const auto types = StructureTypesOf(root);
    if (types != nullptr) size = types->TypeSize(type);
  }
  *out = size;
  return Answer(size == 0 ? belvok::kBelvokNotFound : oru::sOk);
}

uint32_t OffsetOf(const void* structure, const void* field) noexcept {
  return static_cast<uint32_t>(static_cast<const char*>(field) - static_cast<const char*>(structure));
}

// The framework's own profile parts that task settings carry: the run-as
// account and the sleeping-mode rules with their applications.
struct ProfileParts {
  ProfileParts() {
    using oru::SerField;
    const cProfileRunAs& r = runas;
    runas_records = {SerField(0x04, "enabled", 0, OffsetOf(&r, &r.enabled), 4),
                     SerField(0x38, "userName", 0, OffsetOf(&r, &r.userName), sizeof(cStringObj)),
                     SerField(0x38, "password", 0, OffsetOf(&r, &r.password), sizeof(cStringObj)),
                     oru::SerEndField()};
    const cSleepingModeApp& p = app;
    app_records = {SerField(0x04, "enabled", 0, OffsetOf(&p, &p.enabled), 4),
                   SerField(0x38, "pattern", 0, OffsetOf(&p, &p.pattern), sizeof(cStringObj)),
                   SerField(0x04, "found", 0, OffsetOf(&p, &p.found), 4), oru::SerEndField()};
    const cSleepingModeSettings& m = smode;
    smode_records = {SerField(0x30, "policy", 0, OffsetOf(&m, &m.policy1), sizeof(m.policy1) + sizeof(m.policy2)),
                     SerField(0x30, "words", 0, OffsetOf(&m, &m.words), sizeof(m.words)),
                     oru::SerVectorField(cSleepingModeApp::eIID, "apps", kFieldVector, OffsetOf(&m, &m.apps),
                                         sizeof(m.apps), &app_helper),
                     oru::SerEndField()};
    const cProfileBase& b = base;
    base_records = {SerField(0x04, "profileId", 0, OffsetOf(&b, &b.profileId), 4),
                    SerField(0x38, "type", 0, OffsetOf(&b, &b.sType), sizeof(cStringObj)),
                    SerField(0x38, "name", 0, OffsetOf(&b, &b.sName), sizeof(cStringObj)),
                    SerField(0x38, "text", 0, OffsetOf(&b, &b.sText3), sizeof(cStringObj)),
                    SerField(0x30, "numbers", 0, OffsetOf(&b, &b.number1), 5 * sizeof(uint32_t)),
                    SerField(0x04, "state", 0, OffsetOf(&b, &b.state), 4),
                    SerField(0x30, "more", 0, OffsetOf(&b, &b.number6), 2 * sizeof(uint32_t)),
                    oru::SerEndField()};
  }
  cProfileBase base;
  cProfileRunAs runas;
  cSleepingModeApp app;
  cSleepingModeSettings smode;
  VectorObjHelper<cSleepingModeApp> app_helper;  // what the settings import resizes the rules with
  std::vector<oru::SerFieldDescriptor> runas_records;
  std::vector<oru::SerFieldDescriptor> app_records;
  std::vector<oru::SerFieldDescriptor> smode_records;
  std::vector<oru::SerFieldDescriptor> base_records;
};

const ProfileParts& KnownProfileParts() {
  static const ProfileParts* const parts = new ProfileParts();  // outlives every root
  return *parts;
}

}  // namespace

void StructureTypes::AddTypeSize(uint32_t type, uint32_t size) {
  std::lock_guard lock(m_mutex);
  m_sizes[type] = size;
}

uint32_t StructureTypes::TypeSize(uint32_t type) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_sizes.find(type);
  return it == m_sizes.end() ? 0 : it->second;
}

void InstallStructureOperations(BelvokRoot& root) {
  auto types = std::make_shared<StructureTypes>();
  {
    std::lock_guard lock(g_mutex);
    for (auto it = g_types.begin(); it != g_types.end();) {
      it = it->second.expired() ? g_types.erase(it) : std::next(it);
    }
    g_types[&root] = types;
  }
  if (const auto services = RootServicesOf(root)) {
    const ProfileParts& parts = KnownProfileParts();
    services->AddFieldRecords(cProfileRunAs::eIID, parts.runas_records.data());
    services->AddFieldRecords(cSleepingModeApp::eIID, parts.app_records.data());
    services->AddFieldRecords(cSleepingModeSettings::eIID, parts.smode_records.data());
    services->AddFieldRecords(cProfileBase::eIID, parts.base_records.data());
    types->AddTypeSize(cSleepingModeApp::eIID, sizeof(cSleepingModeApp));
  }
  BelvokRoot* const host = &root;
  // Kept alive by the handlers, like the root's other services.
  root.SetOpHandler(Table::System, belvok::kOpCompareStructures, [host, types](void* self, const Words& args) {
    static_cast<void>(types);
    if (self != static_cast<const void*>(host->System())) return Answer(oru::eNotSupported);
    return CompareStructures(*host, args);
  });
  root.SetOpHandler(Table::System, belvok::kOpCheckObjectInterface, [host](void* self, const Words& args) {
    if (self != static_cast<const void*>(host->System())) return Answer(oru::eNotSupported);
    uint32_t made_for = 0;
    const oru::result_t rc =
        host->Objects().InterfaceOf(reinterpret_cast<const belvok::ObjectRef*>(args[0]), &made_for);
    if (oru::Failed(rc)) return Answer(rc);
    return Answer(made_for == static_cast<uint32_t>(args[1]) ? oru::sOk : belvok::kWrongObjectInterface);
  });
  root.SetOpHandler(Table::System, belvok::kOpGetTypeSize, [host, types](void* self, const Words& args) {
    static_cast<void>(types);
    if (self != static_cast<const void*>(host->System())) return Answer(oru::eNotSupported);
    return GetTypeSize(*host, args);
  });
}

std::shared_ptr<StructureTypes> StructureTypesOf(const BelvokRoot& root) {
  std::lock_guard lock(g_mutex);
  const auto it = g_types.find(&root);
  return it == g_types.end() ? nullptr : it->second.lock();
}

}  // namespace belvok_host
