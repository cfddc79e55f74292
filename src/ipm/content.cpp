#include "ipm/content.h"

#include <utility>

#include "ipm/content_fields.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/uuid_text.h"

namespace ipm {

namespace {

constexpr const char* kContentSource = "ipm/content";
constexpr oru::result_t kInvalidIndex = oru::MakeResult(0x8000005E);

oru::objptr_t<oru::ITracer> NamedTracer(oru::IServiceLocator* locator, const char* name) {
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  return oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), name));
}

}  // namespace

Content::Content(oru::IServiceLocator* locator, IRawContent* raw, IpmLocale locale,
                 const oru::anydescrptr_holder_t<>& structure)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_tracer(NamedTracer(locator, "ipm::Content")),
      m_raw(oru::objptr_t<IRawContent>::share(raw)),
      m_locale(std::move(locale)),
      m_structure(structure) {}

oru::result_t Content::GetId(ContentId* id) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (id == nullptr) return oru::eInvalidArgument;
    if (m_raw) return m_raw->GetId(id);
    std::lock_guard lock(m_lock);
    if (m_structure.empty()) return oru::eUnspecified;
    *id = ContentIdOf(m_structure);
    return oru::sOk;
  });
}

oru::result_t Content::GetSerId(oru::types::serid_t* serid) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (serid == nullptr) return oru::eInvalidArgument;
    if (!m_raw) {
      std::lock_guard lock(m_lock);
      *serid = m_structure.descriptor() != nullptr && !m_structure.empty() ? m_structure.descriptor()->serid : 0;
      return oru::sOk;
    }
    oru::anyptr_holder_t content;
    const oru::result_t rc = m_raw->GetContent(&content);
    if (rc < 0) {
      const oru::detail::CheckLocation where{kContentSource, __LINE__, "m_originalContent->GetContent(content)",
                                             "ORU_SUCCEEDED(_result)"};
      ORU_TRACE(m_tracer.get(), 300, << where << "result = " << oru::detail::HexValue32(rc));
      return rc;
    }
    if (content.value == nullptr) {
      const oru::detail::CheckLocation where{kContentSource, __LINE__, "content.IsValid()", "content.IsValid()"};
      ORU_TRACE(m_tracer.get(), 300, << where);
      return oru::sOk;
    }
    *serid = content.serid;
    return oru::sOk;
  });
}

oru::result_t Content::GetContentState(uint32_t* state) {
  if (!m_raw) return oru::eNotImplemented;
  return m_raw->GetContentState(state);
}

oru::result_t Content::GetContent(oru::anydescrptr_holder_t<>* content) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (content == nullptr) return oru::eInvalidArgument;
    return Convert(content);
  });
}

oru::result_t Content::Convert(oru::anydescrptr_holder_t<>* content) {
  std::lock_guard lock(m_lock);
  if (!m_structure.empty()) {
    *content = m_structure;
    return oru::sOk;
  }
  oru::Check(static_cast<bool>(m_raw), kContentSource, __LINE__);
  ContentId id;
  oru::CheckResult(m_raw->GetId(&id), kContentSource, __LINE__);
  const oru::string8_t id_text = oru::UuidToString8(id.bytes);
  ORU_TRACE(m_tracer.get(), 700, << "Content found: " << id_text);

  oru::anyptr_holder_t raw;
  oru::CheckResult(m_raw->GetContent(&raw), kContentSource, __LINE__);
  const auto provider = oru::GetInterfaceChecked<IMetaInfoProvider>(m_locator.get());
  const auto allocator = oru::GetInterfaceChecked<oru::IAllocator>(m_locator.get());

  oru::anydescrptr_holder_t<> structure;
  const oru::SerObjDescriptor* descriptor = nullptr;
  if (raw.value != nullptr && provider->GetMetaInfo(raw.serid, &descriptor) >= 0 && descriptor != nullptr) {
    structure.clone_from(raw.value, descriptor, allocator.get());
  }
  oru::Check(!structure.empty(), kContentSource, __LINE__);
  if (oru::string8_t* text = FindContentId(structure); text != nullptr && text->empty()) {
    *text = id_text;
    ORU_TRACE(m_tracer.get(), 700, << "Empty content id was replaced to: " << id_text);
  }
  m_structure = std::move(structure);
  *content = m_structure;
  return oru::sOk;
}

oru::result_t Content::GetContentFolder(oru::string16_t* folder) {
  if (!m_raw) return oru::eNotImplemented;
  return m_raw->GetContentFolder(folder);
}

bool Content::IsNotDefault() {
  oru::Check(static_cast<bool>(m_raw), kContentSource, __LINE__);
  oru::objptr_t<IContentSource> source;
  oru::CheckResult(m_raw->QueryInterface(IContentSource::iid, source.put_void()), kContentSource, __LINE__);
  uint32_t code = 0;
  oru::CheckResult(source->GetSource(&code), kContentSource, __LINE__);
  return code != kDefaultContentSource;
}

oru::result_t Content::GetLocale(IpmLocale* locale) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (locale == nullptr) return oru::eInvalidArgument;
    *locale = m_locale;
    return oru::sOk;
  });
}

oru::result_t Content::SetContent(const oru::anydescrptr_holder_t<>& content) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    oru::anydescrptr_holder_t<> copy(content);
    std::lock_guard lock(m_lock);
    m_structure = std::move(copy);
    return oru::sOk;
  });
}

oru::result_t Content::GetWrappedContent(oru::objptr_t<IRawContent>* content) {
  if (content == nullptr) return oru::eInvalidArgument;
  *content = m_raw;
  return oru::sOk;
}

ContentArrayImpl::ContentArrayImpl(oru::IServiceLocator* locator, ContentVector contents)
    : m_tracer(NamedTracer(locator, "ipm::ContentArrayImpl")), m_contents(std::move(contents)) {}

oru::result_t ContentArrayImpl::GetAt(uint32_t index, IContent** content) {
  if (content == nullptr) return oru::eInvalidArgument;
  if (index >= m_contents.size()) return kInvalidIndex;
  *content = oru::objptr_t<IContent>(m_contents[index]).detach();
  return oru::sOk;
}

oru::result_t ContentArrayImpl::GetSize(uint32_t* size) {
  if (size == nullptr) return oru::eInvalidArgument;
  *size = m_contents.size();
  return oru::sOk;
}

bool ContentArrayImpl::IsNotEmpty() { return m_contents.size() != 0; }

oru::objptr_t<IContent> CreateContent(oru::IServiceLocator* locator, IRawContent* raw, const IpmLocale& locale,
                                      const oru::anydescrptr_holder_t<>& structure) {
  oru::objptr_t<Content> content(new Content(locator, raw, locale, structure));
  return oru::objptr_t<IContent>(static_cast<IContent*>(content.detach()));
}

oru::objptr_t<IContentArray> CreateContentArray(oru::IServiceLocator* locator, const RawContents& raw,
                                                const IpmLocale& locale) {
  ContentVector contents;
  const oru::anydescrptr_holder_t<> empty;
  for (const oru::objptr_t<IRawContent>& item : raw) contents.push_back(CreateContent(locator, item.get(), locale, empty));
  return oru::objptr_t<IContentArray>(new ContentArrayImpl(locator, std::move(contents)));
}

oru::objptr_t<IContentArray> CreateContentArrayFromContents(oru::IServiceLocator* locator,
                                                            const ContentVector& contents) {
  return oru::objptr_t<IContentArray>(new ContentArrayImpl(locator, contents));
}

}  // namespace ipm
