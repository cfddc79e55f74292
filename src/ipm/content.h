// The module's content objects over the host's raw contents, and arrays of
// them. A content turns its raw content into a typed structure on first
// GetContent and keeps it, so a decorator's SetContent is what every later
// reader sees; the raw content and the locale never change. The structure is
// filled and replaced under the content's lock, so contents may be read from
// several threads. Arrays never change after construction.
#pragma once

#include <mutex>

#include "ipm/public/content.h"
#include "runtime/objptr.h"
#include "runtime/object_impl.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

namespace ipm {

using ContentVector = oru::types::vector_t<oru::objptr_t<IContent>>;
using RawContents = oru::types::vector_t<oru::objptr_t<IRawContent>>;

class Content final : public oru::ObjectImpl<IDecoratableContent, IContent> {
 public:
  // Takes the tracer (named "ipm::Content") from the locator, which it keeps
  // for the meta-information provider and the allocator; throws when the
  // locator has no tracer.
  Content(oru::IServiceLocator* locator, IRawContent* raw, IpmLocale locale,
          const oru::anydescrptr_holder_t<>& structure);

  oru::result_t GetId(ContentId* id) override;
  oru::result_t GetSerId(oru::types::serid_t* serid) override;
  oru::result_t GetContentState(uint32_t* state) override;
  oru::result_t GetContent(oru::anydescrptr_holder_t<>* content) override;
  oru::result_t GetContentFolder(oru::string16_t* folder) override;
  bool IsNotDefault() override;

  oru::result_t GetLocale(IpmLocale* locale) override;
  oru::result_t SetContent(const oru::anydescrptr_holder_t<>& content) override;
  oru::result_t GetWrappedContent(oru::objptr_t<IRawContent>* content) override;

 private:
  ~Content() override = default;

  oru::result_t Convert(oru::anydescrptr_holder_t<>* content);

  const oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  const oru::objptr_t<IRawContent> m_raw;
  const IpmLocale m_locale;
  std::mutex m_lock;
  oru::anydescrptr_holder_t<> m_structure;  // under m_lock
};

class ContentArrayImpl final : public oru::ObjectImpl<IContentArray> {
 public:
  ContentArrayImpl(oru::IServiceLocator* locator, ContentVector contents);

  oru::result_t GetAt(uint32_t index, IContent** content) override;
  oru::result_t GetSize(uint32_t* size) override;
  bool IsNotEmpty() override;

 private:
  ~ContentArrayImpl() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;
  const ContentVector m_contents;
};

// A new content (the structure may be empty). Throws what construction throws.
oru::objptr_t<IContent> CreateContent(oru::IServiceLocator* locator, IRawContent* raw, const IpmLocale& locale,
                                      const oru::anydescrptr_holder_t<>& structure);
// One content with an empty structure per raw content, in order, each with
// the locale.
oru::objptr_t<IContentArray> CreateContentArray(oru::IServiceLocator* locator, const RawContents& raw,
                                                const IpmLocale& locale);
// An array over a copy of the vector.
oru::objptr_t<IContentArray> CreateContentArrayFromContents(oru::IServiceLocator* locator,
                                                            const ContentVector& contents);

}  // namespace ipm
