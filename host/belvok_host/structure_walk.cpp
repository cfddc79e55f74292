#include "belvok_host/structure_walk.h"

#include <memory>
#include <string>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "core/public/belvok_root_services.h"
#include "runtime/result.h"

namespace belvok_host {

namespace {

using oru::result_t;
using Table = BelvokRoot::Table;
using Words = BelvokRoot::Words;

constexpr uint32_t kBaseRecord = oru::ser_flags::kBaseRecord;

uintptr_t Answer(result_t code) noexcept { return static_cast<uint32_t>(code); }

class Walker {
 public:
  Walker(const RootServices& services, belvok::SerializationVisitor* visitor)
      : m_services(services), m_visitor(visitor) {}

  // The fields of `serid` at `base`. Records of a type holding itself end
  // at the depth limit instead of the stack's end.
  result_t Fields(const char* base, uint32_t serid, uint32_t depth) {
    if (depth >= kWalkMaxDepth) return oru::eUnexpected;
    // A nested type the root does not describe shows as a structure without
    // fields; the walk goes on.
    const oru::SerFieldDescriptor* records = m_services.FieldRecords(serid);
    if (records == nullptr) return oru::sOk;
    for (const oru::SerFieldDescriptor* record = records; !record->is_end(); ++record) {
      result_t result = oru::sOk;
      if (record->flags == kBaseRecord) {
        result = Fields(base, record->type, depth + 1);
      } else if ((record->flags & kWalkSkipFlag) == 0) {
        result = Field(base, *record, depth);
      }
      if (oru::Failed(result)) return result;
    }
    return oru::sOk;
  }

 private:
  result_t Field(const char* base, const oru::SerFieldDescriptor& record, uint32_t depth) {
    const char* field = base + record.offset;
    if ((record.flags & oru::ser_flags::kPointer) != 0) field = *reinterpret_cast<const char* const*>(field);
    const char* name = record.name != nullptr ? record.name : "";
    if ((record.flags & (oru::ser_flags::kVector | oru::ser_flags::kArray)) != 0) {
      return record.vector_helper == nullptr ? oru::sOk : Sequence(field, record, name, depth);
    }
    if (field == nullptr || record.type < kWalkFirstStructureType) {
      m_visitor->Field(name, record.type, field, field == nullptr ? 0 : record.size);
      return oru::sOk;
    }
    m_visitor->EnterStruct(name);
    const result_t result = Fields(field, record.type, depth + 1);
    m_visitor->Leave();
    return result;
  }

  result_t Sequence(const char* field, const oru::SerFieldDescriptor& record, const char* name, uint32_t depth) {
    m_visitor->EnterStruct(name);
    result_t result = oru::sOk;
    uint32_t count = 0;
    uint32_t element_size = 0;
    void* sequence = const_cast<char*>(field);
    if (field != nullptr && oru::Succeeded(record.vector_helper->size(sequence, &count)) &&
        oru::Succeeded(record.vector_helper->element_size(&element_size))) {
      for (uint32_t i = 0; i < count && oru::Succeeded(result); ++i) {
        void* element = nullptr;
        if (oru::Failed(record.vector_helper->at(sequence, i, &element)) || element == nullptr) break;
        if (record.type < kWalkFirstStructureType) {
          m_visitor->Field(std::to_string(i).c_str(), record.type, element, element_size);
          continue;
        }
        m_visitor->EnterElement();
        result = Fields(static_cast<const char*>(element), record.type, depth + 1);
        m_visitor->Leave();
      }
    }
    m_visitor->Leave();
    return result;
  }

  const RootServices& m_services;
  belvok::SerializationVisitor* m_visitor;
};

}  // namespace

result_t WalkStructure(const RootServices& services, const cSerializable* structure, uint32_t serid,
                       belvok::SerializationVisitor* visitor, const char* top_name) {
  if (structure == nullptr || visitor == nullptr) return oru::eInvalidArgument;
  if (services.FieldRecords(serid) == nullptr) return belvok::kBelvokNotFound;
  visitor->NameTop(top_name != nullptr ? top_name : "");
  try {
    return Walker(services, visitor).Fields(reinterpret_cast<const char*>(structure), serid, 0);
  } catch (...) {
    return oru::eOutOfMemory;  // an index's text
  }
}

void InstallStructureWalk(BelvokRoot& root) {
  std::shared_ptr<RootServices> services = RootServicesOf(root);
  if (services == nullptr) return;
  root.SetOpHandler(Table::Object, belvok::kOpWalkStructure, [services](void*, const Words& args) {
    return Answer(WalkStructure(*services, reinterpret_cast<const cSerializable*>(args[0]),
                                static_cast<uint32_t>(args[1]),
                                reinterpret_cast<belvok::SerializationVisitor*>(args[2]),
                                reinterpret_cast<const char*>(args[3])));
  });
}

}  // namespace belvok_host
