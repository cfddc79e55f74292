/*
 * Lets the rest of the chain fill in the content first, then looks at the resulting structure for
 * the mark that disables showing. A single content is answered with a result code, while an array
 * is rebuilt from the entries that are left. Exceptions raised during the inspection go to the
 * tracer and end in 0.
 */
#include "ipm/decorators/disable_show_content_decorator.h"

#include "ipm/content.h"
#include "ipm/decorators/decorator_support.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/decorators/disable_show_content_decorator";
constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);

}  // namespace

DisableShowContentDecorator::DisableShowContentDecorator(oru::IServiceLocator* locator)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_tracer(decorators::NamedTracer(locator, "DisableShowContentDecorator")) {}

oru::result_t DisableShowContentDecorator::Decorate(oru::types::serid_t serid, IContent* content) {
  try {
    const oru::result_t rc = IContentDecorator::Decorate(serid, content);
    oru::Check(content != nullptr, kSource, __LINE__);
    oru::anydescrptr_holder_t<> structure;
    oru::CheckResult(content->GetContent(&structure), kSource, __LINE__);
    // The mark counts only when the chain delivered a structure; after a negative result it is not
    // looked at, and the call ends in 0.
    if (rc >= 0 && !structure.empty() && decorators::IsDisabledForShow(structure)) {
      ORU_TRACE(m_tracer.get(), 700,
                << "DisableShowContentDecorator content " << decorators::ContentIdText(structure).c_str()
                << " was disabled for show");
      return kNotFound;
    }
    return 0;
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
    return 0;
  }
}

oru::result_t DisableShowContentDecorator::DecorateArray(oru::types::serid_t serid,
                                                         oru::objptr_t<IContentArray>& contentArray) {
  const oru::result_t rc = IContentDecorator::DecorateArray(serid, contentArray);
  if (rc != 0) return rc;
  try {
    if (!contentArray) return 0;
    uint32_t size = 0;
    oru::CheckResult(contentArray->GetSize(&size), kSource, __LINE__);
    ContentVector kept;
    for (uint32_t i = 0; i < size; ++i) {
      // Each entry has its own handler: one that cannot be read is traced and left out, and the
      // loop goes on with the next.
      try {
        oru::objptr_t<IContent> content;
        oru::CheckResult(contentArray->GetAt(i, content.put()), kSource, __LINE__);
        oru::anydescrptr_holder_t<> structure;
        oru::CheckResult(content->GetContent(&structure), kSource, __LINE__);
        if (structure.empty() || structure.descriptor() == nullptr) continue;
        if (decorators::IsDisabledForShow(structure)) {
          ORU_TRACE(m_tracer.get(), 700,
                    << "Content " << decorators::ContentIdText(structure).c_str() << " was disabled for show");
          continue;
        }
        kept.push_back(content);
      } catch (...) {
        oru::ManageException(m_tracer.get(), nullptr);
      }
    }
    // The array object is replaced only when something was left out: with 3 entries and 1 marked,
    // kept holds 2 and a new array is built. With nothing left out, the caller keeps the original.
    if (kept.size() < size) contentArray = CreateContentArrayFromContents(m_locator.get(), kept);
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
  }
  return 0;
}

}  // namespace ipm
