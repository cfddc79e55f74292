/*
 * Takes the array delivered by the rest of the chain, picks the contents whose structure has the
 * container type paired with the requested type, and lists their items as contents of their own.
 * AliasContentType gives that pairing, ItemsField finds the vector inside a container, and
 * ExtractItems clones its elements into the list. The new array is assigned after the whole loop,
 * so an exception on the way leaves the delivered array in place.
 */
#include "ipm/decorators/eliminate_container_decorator.h"

#include "ipm/content_type_alias.h"
#include "ipm/decorators/decorator_support.h"
#include "runtime/boundary.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/decorators/eliminate_container_decorator";

// The item vector of a container: its first vector of nested structures.
const oru::SerFieldDescriptor* ItemsField(const oru::SerObjDescriptor* container) noexcept {
  // Order in the descriptor decides: the first field with both flags and a helper wins. A vector
  // without a helper is passed over because its size and elements could not be read.
  for (const oru::SerFieldDescriptor* f = container->fields; f != nullptr && !f->is_end(); ++f) {
    if ((f->flags & oru::ser_flags::kVector) != 0 && (f->flags & oru::ser_flags::kStruct) != 0 &&
        f->vector_helper != nullptr)
      return f;
  }
  return nullptr;
}

}  // namespace

EliminateContainerDecorator::EliminateContainerDecorator(oru::IServiceLocator* locator)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_tracer(decorators::NamedTracer(locator, "EliminateContainerDecorator")),
      m_provider(decorators::RequiredService<IMetaInfoProvider>(locator, kSource, __LINE__)),
      m_allocator(decorators::RequiredService<oru::IAllocator>(locator, kSource, __LINE__)) {}

oru::result_t EliminateContainerDecorator::DecorateArray(oru::types::serid_t serid,
                                                         oru::objptr_t<IContentArray>& contentArray) {
  const oru::result_t rc = IContentDecorator::DecorateArray(serid, contentArray);
  if (rc != 0) return rc;
  try {
    const oru::types::serid_t container = AliasContentType(serid);
    // An alias equal to the type itself means the type has no container, so the array stays as it
    // came.
    if (container == serid) return 0;
    oru::Check(static_cast<bool>(contentArray), kSource, __LINE__);
    uint32_t size = 0;
    oru::CheckResult(contentArray->GetSize(&size), kSource, __LINE__);
    ContentVector list;
    for (uint32_t i = 0; i < size; ++i) {
      oru::objptr_t<IContent> content;
      oru::CheckResult(contentArray->GetAt(i, content.put()), kSource, __LINE__);
      oru::anydescrptr_holder_t<> structure;
      // A failed read is turned into an empty holder, so the next line skips this entry instead of
      // the whole array being given up.
      if (content->GetContent(&structure) < 0) structure = oru::anydescrptr_holder_t<>();
      if (structure.empty() || structure.descriptor() == nullptr) continue;
      // Entries of another type do not reach the new array, even those already of the requested
      // type.
      if (structure.descriptor()->serid != container) continue;
      ExtractItems(serid, structure, content.get(), list);
    }
    // The list replaces the array even when it is empty, so containers without items give an array
    // of size 0.
    contentArray = CreateContentArrayFromContents(m_locator.get(), list);
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
  }
  return 0;
}

void EliminateContainerDecorator::ExtractItems(oru::types::serid_t requested,
                                               const oru::anydescrptr_holder_t<>& container,
                                               IContent* containerContent, ContentVector& list) {
  // Items are unpacked for these two types alone; for another aliased type the list gets nothing.
  if (requested != serids::kNewsItem && requested != serids::kEAB9A3E3Content) return;
  const oru::SerFieldDescriptor* items = ItemsField(container.descriptor());
  if (items == nullptr) return;
  void* vector = static_cast<uint8_t*>(container.value()) + items->offset;
  uint32_t count = 0;
  oru::CheckResult(items->vector_helper->size(vector, &count), kSource, __LINE__);
  const oru::SerObjDescriptor* descriptor = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    oru::objptr_t<IDecoratableContent> decoratable;
    oru::CheckResult(containerContent->QueryInterface(IDecoratableContent::iid, decoratable.put_void()), kSource,
                     __LINE__);
    oru::objptr_t<IRawContent> raw;
    decoratable->GetWrappedContent(&raw);
    IpmLocale locale;
    oru::CheckResult(decoratable->GetLocale(&locale), kSource, __LINE__);

    // Looked up at the first item and reused for the rest, so an empty container needs no
    // meta-information.
    if (descriptor == nullptr) {
      oru::CheckResult(m_provider->GetMetaInfo(requested, &descriptor), kSource, __LINE__);
      oru::Check(descriptor != nullptr, kSource, __LINE__);
    }
    void* element = nullptr;
    oru::CheckResult(items->vector_helper->at(vector, i, &element), kSource, __LINE__);
    oru::anydescrptr_holder_t<> item;
    // The element is read with the requested type's descriptor, not with one supplied by the
    // container's field.
    item.clone_from(element, descriptor, m_allocator.get());
    oru::Check(!item.empty(), kSource, __LINE__);
    list.push_back(CreateContent(m_locator.get(), raw.get(), locale, item));
    ORU_TRACE(m_tracer.get(), 700,
              << "Item " << decorators::ContentIdText(item).c_str() << " was extracted from container");
  }
}

}  // namespace ipm
