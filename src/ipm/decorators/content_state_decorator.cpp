/*
 * Carries the read state of a content into its structure once the rest of the chain has succeeded.
 * Single contents and arrays both go through Apply, which fetches the structure and the state,
 * lets SetIsRead walk the structure by its field descriptors, and hands the changed structure back
 * to the content. This step is best effort: its own failures go to the tracer and the caller still
 * gets 0, whereas a nonzero result from further down the chain is returned unchanged.
 */
#include "ipm/decorators/content_state_decorator.h"

#include <cstring>

#include "ipm/decorators/decorator_support.h"
#include "runtime/boundary.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/decorators/content_state_decorator";
// Applied to a field's flags before comparing them with a kind constant, so bits outside the mask,
// whatever they say, do not disturb the comparison.
constexpr uint32_t kKindOf = 0x0FFF0000;
// Any other state, including the initial 0, clears the flag.
constexpr uint32_t kReadState = 1;

enum class Walk { kGoOn, kStop };

}  // namespace

ContentStateDecorator::ContentStateDecorator(oru::IServiceLocator* locator)
    : m_tracer(decorators::NamedTracer(locator, "ContentStateDecorator")),
      m_provider(decorators::RequiredService<IMetaInfoProvider>(locator, kSource, __LINE__)) {}

oru::result_t ContentStateDecorator::Decorate(oru::types::serid_t serid, IContent* content) {
  const oru::result_t rc = IContentDecorator::Decorate(serid, content);
  // Positive codes stop here as well as negative ones, so the state is applied after a plain 0 and
  // nothing else.
  if (rc != 0) return rc;
  try {
    Apply(content);
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
  }
  return 0;
}

oru::result_t ContentStateDecorator::DecorateArray(oru::types::serid_t serid,
                                                   oru::objptr_t<IContentArray>& contentArray) {
  const oru::result_t rc = IContentDecorator::DecorateArray(serid, contentArray);
  if (rc != 0) return rc;
  try {
    oru::Check(static_cast<bool>(contentArray), kSource, __LINE__);
    uint32_t size = 0;
    oru::CheckResult(contentArray->GetSize(&size), kSource, __LINE__);
    for (uint32_t i = 0; i < size; ++i) {
      // The inner handler confines a failure to its element, and the loop goes on with the next
      // content. The outer one covers a null array or an unreadable size.
      try {
        oru::objptr_t<IContent> content;
        oru::CheckResult(contentArray->GetAt(i, content.put()), kSource, __LINE__);
        Apply(content.get());
      } catch (...) {
        oru::ManageException(m_tracer.get(), nullptr);
      }
    }
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
  }
  return 0;
}

void ContentStateDecorator::Apply(IContent* content) {
  oru::Check(content != nullptr, kSource, __LINE__);
  oru::anydescrptr_holder_t<> structure;
  oru::CheckResult(content->GetContent(&structure), kSource, __LINE__);
  // A built-in content answers without a value: it counts as not read.
  uint32_t state = 0;
  oru::CheckResult(content->GetContentState(&state), kSource, __LINE__);
  oru::Check(!structure.empty() && structure.descriptor() != nullptr, kSource, __LINE__);
  // A negative result skips handing the structure back. A structure without the flag yields 0 and
  // is still handed back, unchanged.
  if (SetIsRead(structure.value(), structure.descriptor(), state == kReadState) < 0) return;
  oru::objptr_t<IDecoratableContent> decoratable;
  oru::CheckResult(content->QueryInterface(IDecoratableContent::iid, decoratable.put_void()), kSource, __LINE__);
  oru::CheckResult(decoratable->SetContent(structure), kSource, __LINE__);
}

// Walks depth first in field order, and finding the flag ends just the current structure. For
// fields {holder A, isRead, holder B}, A is walked, then the flag is set, and B is not visited.
oru::result_t ContentStateDecorator::SetIsRead(void* value, const oru::SerObjDescriptor* descriptor, bool isRead) {
  // Nested structures are walked by recursion with the lock held, which is why the mutex must be
  // recursive.
  std::lock_guard lock(m_walk);
  // An empty holder or absent descriptor is nothing to do rather than an error, so the walk of the
  // parent continues.
  if (value == nullptr || descriptor == nullptr) return 0;
  auto* base = static_cast<uint8_t*>(value);
  for (const oru::SerFieldDescriptor* f = descriptor->fields; f != nullptr && !f->is_end(); ++f) {
    const uint32_t kind = f->flags & kKindOf;
    void* field = base + f->offset;
    oru::result_t rc = 0;
    if ((f->flags & oru::ser_flags::kVector) != 0) {
      if (f->vector_helper == nullptr) continue;
      if (kind != oru::ser_flags::kHolder && kind != oru::ser_flags::kStruct) continue;
      uint32_t count = 0;
      rc = f->vector_helper->size(field, &count);
      if (rc < 0) return rc;
      const oru::SerObjDescriptor* element_descriptor = nullptr;
      // Struct elements share one descriptor, fetched once before the loop; holder elements each
      // bring their own.
      if (kind == oru::ser_flags::kStruct) {
        rc = f->vector_helper->element_descriptor(&element_descriptor);
        if (rc < 0) return rc;
      }
      for (uint32_t i = 0; i < count; ++i) {
        void* element = nullptr;
        rc = f->vector_helper->at(field, i, &element);
        if (rc < 0) return rc;
        if (kind == oru::ser_flags::kHolder) {
          const auto* held = static_cast<const oru::anydescrptr_holder_t<>*>(element);
          rc = SetIsRead(held->value(), held->descriptor(), isRead);
        } else {
          rc = SetIsRead(element, element_descriptor, isRead);
        }
        if (rc < 0) return rc;
      }
    } else if (kind == oru::ser_flags::kStructByValue) {
      const oru::SerObjDescriptor* base_descriptor = nullptr;
      // A struct stored by value is known here by its type id alone, so the provider has to supply
      // the descriptor.
      rc = m_provider->GetMetaInfo(f->type, &base_descriptor);
      if (rc < 0) return rc;
      rc = SetIsRead(field, base_descriptor, isRead);
    } else if (kind == oru::ser_flags::kHolder) {
      const auto* held = static_cast<const oru::anydescrptr_holder_t<>*>(field);
      rc = SetIsRead(held->value(), held->descriptor(), isRead);
    } else if (kind == oru::ser_flags::kStruct) {
      const oru::SerFieldDescriptor* record = f->GetNestedDescriptor();
      if (record == nullptr || record->descriptor_slot == nullptr) continue;
      rc = SetIsRead(field, *record->descriptor_slot, isRead);
    } else if (f->name != nullptr && std::strcmp(f->name, "isRead") == 0 &&
               (f->type == 6 || f->type == oru::ser_type::kBool)) {
      auto* flag = static_cast<uint8_t*>(field);
      ORU_TRACE(m_tracer.get(), 700,
                << "State was changed from " << (*flag != 0 ? 1 : 0) << " to " << (isRead ? 1 : 0));
      *flag = isRead ? 1 : 0;
      return 0;
    }
    // Passes a failure up through every level of the recursion; flags already written stay
    // written.
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace ipm
