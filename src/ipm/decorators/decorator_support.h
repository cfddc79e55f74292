// What the content links share: their named tracers and the reading of the
// common content fields.
#pragma once

#include <cstring>

#include "ipm/content_fields.h"
#include "ipm/public/content_records.h"
#include "runtime/interface_helpers.h"
#include "runtime/boundary.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"

namespace ipm::decorators {

inline oru::objptr_t<oru::ITracer> NamedTracer(oru::IServiceLocator* locator, const char* name) {
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  return oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), name));
}

// A service the link cannot work without: throws
// oru::CheckResultFailedException with the lookup's code when it is missing.
template <class I>
oru::objptr_t<I> RequiredService(oru::IServiceLocator* locator, const char* source, uint32_t line) {
  I* raw = nullptr;
  oru::result_t rc = oru::GetInterface<I>(locator, &raw);
  if (rc >= 0 && raw == nullptr) rc = oru::MakeResult(0x8000004B);
  oru::CheckResult(rc, source, line);
  return oru::objptr_t<I>(raw);
}

// The content id text of a structure ("" without one).
inline oru::string8_t ContentIdText(const oru::anydescrptr_holder_t<>& structure) {
  const oru::string8_t* text = FindContentId(structure);
  return text != nullptr ? *text : oru::string8_t();
}

// The disabled-for-show flag of a structure; false when it has none.
inline bool IsDisabledForShow(const oru::anydescrptr_holder_t<>& structure) noexcept {
  const oru::SerObjDescriptor* d = structure.descriptor();
  if (structure.empty() || d == nullptr) return false;
  for (const oru::SerFieldDescriptor* f = d->fields; f != nullptr && !f->is_end(); ++f) {
    if (f->name != nullptr && std::strcmp(f->name, kDisabledForShowField) == 0 &&
        f->type == oru::ser_type::kBool && (f->flags & ~oru::ser_flags::kKindMask) == 0) {
      return *(static_cast<const uint8_t*>(structure.value()) + f->offset) != 0;
    }
  }
  return false;
}

}  // namespace ipm::decorators
