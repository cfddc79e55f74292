#include "ipm/content_provider.h"

#include <cstdio>

#include "core/framework/logic_declaration.h"
#include "ipm/content.h"
#include "ipm/content_type_alias.h"
#include "ipm/decorators/content_state_decorator.h"
#include "ipm/decorators/disable_show_content_decorator.h"
#include "ipm/decorators/eliminate_container_decorator.h"
#include "ipm/decorators/expand_content_uri_decorator.h"
#include "ipm/decorators/migration_settings_decorator.h"
#include "ipm/locale_tag.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/error_record_sender.h"
#include "win32/system/guid_text.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/content_provider";
constexpr oru::result_t kNotMatched = oru::MakeResult(0x8000004A);
constexpr uint32_t kContentErrorType = 8;
constexpr uint32_t kRawContentFailed = 1;
constexpr uint32_t kWrongContentType = 2;

// "0x" and eight upper-case hexadecimal digits.
std::string SeridText(oru::types::serid_t serid) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(serid));
  return text;
}

oru::result_t TraceFailed(oru::ITracer* tracer, oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(tracer, kSource, line, expression, rc);
  return rc;
}

oru::string16_t LocaleTag(const IpmLocale& locale) {
  if (locale.locale.empty()) return oru::string16_t();
  return oru::text::MultiByteToUtf16(locale.locale);
}

}  // namespace

constinit const product_platform::LogicRegistration kContentProviderRegistration =
    product_platform::DeclareLogic<ContentProvider,
                                   product_platform::Requires<product_platform::Id<0xE2E06DE0>, IIpmComponentProvider>>(
        {.clsid = kContentProviderClassId});

std::string ContentIdReportText(const ContentId& id) {
  return ::win32::text::GuidText(id.bytes, ::win32::text::HexCase::kUpper, ::win32::text::GuidBraces::kNone);
}

ContentProvider::ContentProvider(product_platform::LogicContext* context) : LogicImpl(context, "ContentProvider") {
  m_chain = std::make_shared<DisableShowContentDecorator>(locator());
  AppendDecorator(*m_chain, std::make_shared<EliminateContainerDecorator>(locator()));
  AppendDecorator(*m_chain, std::make_shared<ExpandContentUriDecorator>(locator(), GetInterfaceLazy(m_storage)));
  AppendDecorator(*m_chain, std::make_shared<ContentStateDecorator>(locator()));
  AppendDecorator(*m_chain, std::make_shared<MigrationSettingsDecorator>(locator()));
}

void ContentProvider::AcquireDependencies() {
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_component_provider);
}

oru::result_t ContentProvider::GetRawContentInternal(oru::types::serid_t serid, const IpmLocale& locale,
                                                     RawContentVector* rawContents) {
  oru::objptr_t<IIpmComponent> component;
  IIpmComponentProvider* provider = GetInterfaceLazy(m_component_provider);
  if (provider == nullptr || provider->GetService(component.put()) < 0 || !component) {
    ORU_TRACE(tracer(), 700, << "IpmService is not available now");
    return 1;
  }
  const oru::string16_t tag = NormalizeLocale(LocaleTag(locale), tracer());
  ORU_TRACE(tracer(), 700, << "GetRawContentInternal(" << SeridText(serid).c_str() << "), locale: " << tag.c_str());
  const oru::result_t rc = component->GetRawContent(serid, tag.c_str(), rawContents);
  if (rc < 0) {
    const std::string decimal = std::to_string(serid);
    ReportContentError(kRawContentFailed, oru::string16_t(std::u16string(decimal.begin(), decimal.end()).c_str()), rc);
  }
  ORU_TRACE(tracer(), 700,
            << "GetRawContentInternal(" << SeridText(serid).c_str() << "), rc: " << oru::detail::HexValue32{rc}
            << ", number of contents: " << static_cast<uint32_t>(rawContents->size()));
  return rc;
}

oru::result_t ContentProvider::GetContentArrayInternal(oru::types::serid_t serid, const IpmLocale& locale,
                                                       oru::objptr_t<IContentArray>& contentArray) {
  RawContentVector raw;
  const oru::result_t rc = GetRawContentInternal(serid, locale, &raw);
  if (rc != 0) return rc;
  contentArray = CreateContentArray(locator(), raw, locale);
  return 0;
}

oru::result_t ContentProvider::GetContentArrayChecked(oru::types::serid_t serid, const IpmLocale& locale,
                                                      oru::objptr_t<IContentArray>& contentArray) {
  oru::result_t rc = GetContentArrayInternal(AliasContentType(serid), locale, contentArray);
  if (rc != 0) return rc;
  if (!contentArray->IsNotEmpty()) return 1;
  IContentArray* raw = contentArray.detach();
  rc = DecorateContentArray(serid, &raw);
  contentArray = oru::objptr_t<IContentArray>(raw);
  if (rc < 0) return rc;
  return contentArray && contentArray->IsNotEmpty() ? 0 : 1;
}

oru::result_t ContentProvider::GetContentArray(oru::types::serid_t serid, const IpmLocale& locale,
                                               IContentArray** contentArray) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    oru::Check(contentArray != nullptr, kSource, __LINE__);
    oru::objptr_t<IContentArray> array;
    const oru::result_t rc = GetContentArrayChecked(serid, locale, array);
    if (rc < 0 || !array) return rc;
    if (*contentArray != nullptr) (*contentArray)->Release();
    *contentArray = array.detach();
    return rc;
  });
}

oru::result_t ContentProvider::GetContent(oru::types::serid_t serid, const IpmLocale& locale, IContent** content) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    oru::Check(content != nullptr, kSource, __LINE__);
    oru::objptr_t<IContentArray> array;
    const oru::result_t rc = GetContentArrayChecked(serid, locale, array);
    if (rc != 0) return rc;
    oru::objptr_t<IContent> first;
    oru::CheckResult(array->GetAt(0, first.put()), kSource, __LINE__);
    const bool isDefault = !first->IsNotDefault();
    if (*content != nullptr) (*content)->Release();
    *content = first.detach();
    ORU_TRACE(tracer(), 700,
              << "GetContent(" << SeridText(serid).c_str() << "), is default: " << (isDefault ? "yes" : "no"));
    return 0;
  });
}

oru::result_t ContentProvider::GetRawContent(oru::types::serid_t serid, const IpmLocale& locale,
                                             RawContentVector* rawContents) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    oru::Check(rawContents != nullptr, kSource, __LINE__);
    return GetRawContentInternal(AliasContentType(serid), locale, rawContents);
  });
}

oru::result_t ContentProvider::DecorateContent(oru::types::serid_t serid, IContent* content) {
  const oru::result_t rc = CheckContentTypeCorrectness(serid, content);
  if (rc < 0) return TraceFailed(tracer(), rc, __LINE__, "CheckContentTypeCorrectness(serid, content)");
  return m_chain->Decorate(serid, content);
}

oru::result_t ContentProvider::DecorateContentArray(oru::types::serid_t serid, IContentArray** contentArray) {
  const oru::result_t rc =
      CheckContentTypeCorrectness(serid, contentArray != nullptr ? *contentArray : nullptr);
  if (rc < 0) return TraceFailed(tracer(), rc, __LINE__, "CheckContentTypeCorrectness(serid, contentArray)");
  // The chain may hand back another array; the caller's reference moves in
  // and whatever the chain leaves moves back out.
  oru::objptr_t<IContentArray> array(*contentArray);
  *contentArray = nullptr;
  const oru::result_t decorated = m_chain->DecorateArray(serid, array);
  *contentArray = array.detach();
  return decorated;
}

oru::result_t ContentProvider::CheckContentTypeCorrectness(oru::types::serid_t serid, IContent* content) {
  if (content == nullptr) return TraceFailed(tracer(), oru::eInvalidArgument, __LINE__, "content");
  oru::types::serid_t contentSerId = 0;
  oru::result_t rc = content->GetSerId(&contentSerId);
  if (rc < 0) return TraceFailed(tracer(), rc, __LINE__, "content->GetSerId(contentSerId)");
  if (contentSerId == 0) return 0;
  const oru::types::serid_t aliased = AliasContentType(serid);
  if (aliased == contentSerId) return 0;
  ORU_TRACE(tracer(), 500,
            << "Wrong content type: requested serid = " << SeridText(aliased).c_str()
            << ", content serid = " << SeridText(contentSerId).c_str());
  ContentId contentId;
  rc = content->GetId(&contentId);
  if (rc < 0) return TraceFailed(tracer(), rc, __LINE__, "content->GetId(contentId)");
  const std::string text = ContentIdReportText(contentId);
  ReportContentError(kWrongContentType, oru::string16_t(std::u16string(text.begin(), text.end()).c_str()), kNotMatched);
  return kNotMatched;
}

oru::result_t ContentProvider::CheckContentTypeCorrectness(oru::types::serid_t serid, IContentArray* contentArray) {
  if (contentArray == nullptr) return TraceFailed(tracer(), oru::eInvalidArgument, __LINE__, "contents");
  uint32_t size = 0;
  oru::result_t rc = contentArray->GetSize(&size);
  if (rc < 0) return rc;
  for (uint32_t i = 0; i < size; ++i) {
    oru::objptr_t<IContent> content;
    rc = contentArray->GetAt(i, content.put());
    if (rc < 0) return rc;
    rc = CheckContentTypeCorrectness(serid, content.get());
    if (rc < 0) return rc;
  }
  return 0;
}

void ContentProvider::ReportContentError(uint32_t reason, const oru::string16_t& text, oru::result_t code) {
  BlCore::CoreInterface* core = context()->core();
  if (core == nullptr || core->IsStopping()) return;
  updates::ErrorInfo record;
  record.error_type = kContentErrorType;
  record.error_system = static_cast<uint32_t>(code);
  record.error_detail = reason;
  record.error_info = text;
  static_cast<void>(
      statistics::PostErrorRecord(locator(), tracer(), GetOptionalInterfaceLazy(m_update_state), record));
}

}  // namespace ipm
