#include "ipm/content_fields.h"

#include <cstring>
#include <stdexcept>

#include "ipm/public/content_records.h"
#include "runtime/uuid_text.h"

namespace ipm {

oru::string8_t* FindContentId(const oru::anydescrptr_holder_t<>& structure) noexcept {
  const oru::SerObjDescriptor* d = structure.descriptor();
  if (structure.empty() || d == nullptr) return nullptr;
  for (const oru::SerFieldDescriptor* f = d->fields; f != nullptr && !f->is_end(); ++f) {
    if (f->name != nullptr && std::strcmp(f->name, kContentIdField) == 0 && f->type == oru::ser_type::kString8 &&
        (f->flags & ~oru::ser_flags::kKindMask) == 0) {
      return reinterpret_cast<oru::string8_t*>(static_cast<uint8_t*>(structure.value()) + f->offset);
    }
  }
  return nullptr;
}

ContentId ContentIdOf(const oru::anydescrptr_holder_t<>& structure) {
  const oru::string8_t* text = FindContentId(structure);
  if (text == nullptr) throw std::runtime_error("Invalid GUID.");
  ContentId id;
  oru::UuidFromString8(text->data(), text->size(), id.bytes);
  return id;
}

}  // namespace ipm
