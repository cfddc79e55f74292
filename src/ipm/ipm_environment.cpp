#include "ipm/ipm_environment.h"

#include <cctype>
#include <string>

#include "common/create_object.h"
#include "ipm/public/culture_converter.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr oru::result_t kNotInitialized = oru::MakeResult(0x8000006B);

oru::result_t ToWide(const char* text, oru::string16_t* out) {
  if (text == nullptr) return oru::eInvalidArgument;
  const oru::string8_t narrow(text);
  return oru::text::Convert(narrow.data(), narrow.data() + narrow.size(), *out) < 0 ? oru::eInvalidArgument
                                                                                     : oru::sOk;
}

}  // namespace

IpmEnvironment::IpmEnvironment(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_tracer(oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(services().tracer(), "bl"))) {}

oru::result_t IpmEnvironment::SetServiceLocator(oru::IServiceLocator* locator) {
  if (locator == nullptr) return oru::eInvalidArgument;
  m_stored = oru::objptr_t<oru::IServiceLocator>::share(locator);
  return oru::sOk;
}

oru::result_t IpmEnvironment::GetServiceLocator(oru::IServiceLocator** locator) {
  if (locator == nullptr) return oru::eInvalidArgument;
  if (!m_stored) return kNotInitialized;
  *locator = oru::objptr_t<oru::IServiceLocator>(m_stored).detach();
  return oru::sOk;
}

oru::result_t IpmEnvironment::ExpandText(const char16_t* text, oru::string16_t* out) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (text == nullptr || out == nullptr) return oru::eInvalidArgument;
    IEnvironment* raw = nullptr;
    if (oru::GetInterface<IEnvironment>(services().locator(), &raw) < 0 || raw == nullptr) return kNotInitialized;
    const oru::objptr_t<IEnvironment> environment(raw);
    return environment->ExpandEnvironmentVars(text, out);
  });
}

oru::result_t IpmEnvironment::ExpandNarrowToWide(const char* text, oru::string16_t* out) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (out == nullptr) return oru::eInvalidArgument;
    oru::string16_t wide;
    if (const oru::result_t rc = ToWide(text, &wide); rc < 0) return rc;
    return ExpandText(wide.c_str(), out);
  });
}

oru::result_t IpmEnvironment::ExpandNarrow(const char* text, oru::string8_t* out) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (out == nullptr) return oru::eInvalidArgument;
    oru::string16_t expanded;
    if (const oru::result_t rc = ExpandNarrowToWide(text, &expanded); rc < 0) return rc;
    return oru::text::detail::ConvertUtf16ToMultiByte(expanded.data(), expanded.data() + expanded.size(), *out);
  });
}

oru::result_t IpmEnvironment::ExpandNarrowAsUInt(const char* text, uint32_t* out) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (out == nullptr) return oru::eInvalidArgument;
    oru::string8_t expanded;
    if (const oru::result_t rc = ExpandNarrow(text, &expanded); rc < 0) return rc;
    // Stream extraction of an unsigned decimal: white space first, then
    // digits to the very end.
    size_t at = 0;
    while (at < expanded.size() && std::isspace(static_cast<unsigned char>(expanded[at])) != 0) ++at;
    if (at < expanded.size() && expanded[at] == '+') ++at;
    const size_t digits = at;
    uint64_t value = 0;
    for (; at < expanded.size() && expanded[at] >= '0' && expanded[at] <= '9'; ++at) {
      value = value * 10 + static_cast<uint64_t>(expanded[at] - '0');
      if (value > 0xFFFFFFFFull) return oru::eUnexpected;
    }
    if (at == digits || at != expanded.size()) return oru::eUnexpected;
    *out = static_cast<uint32_t>(value);
    return oru::sOk;
  });
}

oru::result_t IpmEnvironment::GetLocale(IpmLocale* locale) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (locale == nullptr) return oru::eInvalidArgument;
    oru::string8_t candidate;
    if (ExpandNarrow("%Localization%", &candidate) < 0) return kNotInitialized;

    void* raw = nullptr;
    if (oru::CreateObjectByClassId(services().locator(), kCultureConverterClassId, ICultureConverter::iid, &raw) < 0 ||
        raw == nullptr) {
      ORU_TRACE(m_tracer.get(), 500,
                << candidate << " will be used as localization (culture converter is not available)");
      locale->locale = candidate;
      return oru::sOk;
    }
    const oru::objptr_t<ICultureConverter> converter(static_cast<ICultureConverter*>(raw));
    CultureInfo culture;
    oru::string8_t name;
    oru::result_t rc = converter->FromDruFormat(candidate.c_str(), &culture);
    if (rc >= 0) rc = converter->GetName(culture.code, &name);
    if (rc < 0) {
      ORU_TRACE(m_tracer.get(), 300, << "Can not determine IPM locale, err =  " << oru::detail::HexValue32(rc));
      return rc;
    }
    if (name.empty()) return oru::eUnexpected;
    if (!culture.text1.empty()) {
      name.push_back('-');
      name.append(culture.text1);
    }
    locale->locale = std::move(name);
    locale->rebrandingCode = culture.text2;
    return oru::sOk;
  });
}

oru::result_t CreateIpmEnvironment(oru::IServiceLocator* locator, IIpmEnvironment** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  IpmEnvironment* created = nullptr;
  const oru::result_t rc = oru::CreateLocatorObject(locator, &created);
  if (rc < 0) return rc;
  const oru::objptr_t<IpmEnvironment> hold(created);
  return created->QueryInterface(IIpmEnvironment::iid, reinterpret_cast<void**>(out));
}

void FormatIpmLocale(oru::string16_t* out, const IpmLocale& locale, bool with_second) {
  out->clear();
  if (locale.locale.empty()) return;
  oru::string8_t text = locale.locale;
  if (with_second && !locale.rebrandingCode.empty()) {
    text.push_back('-');
    text.append(locale.rebrandingCode);
  }
  oru::text::Convert(text.data(), text.data() + text.size(), *out);
}

}  // namespace ipm
