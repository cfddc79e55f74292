#include "ipm/template_param_resolver.h"

#include <regex>
#include <string>
#include <utility>

#include "ipm/filter_matchers.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string Wide(const oru::string16_t& text) {
  return filtering::ToText(std::u16string_view(text.c_str(), text.size()));
}

// Replaces every occurrence of `placeholder` (exact, case-sensitive) in
// `text`; the value is copied as it is and not searched again.
void ReplaceAll(std::u16string& text, const std::u16string& placeholder, const std::u16string& value) {
  size_t pos = text.find(placeholder);
  while (pos != std::u16string::npos) {
    text.replace(pos, placeholder.size(), value);
    pos = text.find(placeholder, pos + value.size());
  }
}

}  // namespace

bool AsciiCaseInsensitiveLess::operator()(const oru::string16_t& a, const oru::string16_t& b) const {
  const uint32_t common = a.size() < b.size() ? a.size() : b.size();
  for (uint32_t i = 0; i < common; ++i) {
    const char16_t x = FoldAscii(a[i]);
    const char16_t y = FoldAscii(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

oru::objptr_t<TemplateParamResolver> TemplateParamResolver::Create(oru::IServiceLocator* locator) {
  oru::objptr_t<IParameterResolver> resolver = oru::GetInterfaceChecked<IParameterResolver>(locator);
  return oru::objptr_t<TemplateParamResolver>(new TemplateParamResolver(locator, std::move(resolver)));
}

TemplateParamResolver::TemplateParamResolver(oru::IServiceLocator* locator, oru::objptr_t<IParameterResolver> resolver)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)), m_resolver(std::move(resolver)) {
  oru::GetInterface<oru::ITracer>(locator, m_tracer.put());
}

oru::result_t TemplateParamResolver::Resolve(const oru::string16_t& name, oru::string16_t& value) {
  std::lock_guard lock(m_mutex);
  const auto custom = m_parameters.find(name);
  if (custom != m_parameters.end()) {
    value = custom->second(name);
    return 0;
  }
  const oru::result_t rc = m_resolver->Resolve(name, value);
  if (rc == 0) {
    const auto filter = m_filters.find(name);
    if (filter != m_filters.end()) value = filter->second(value);
  }
  return rc;
}

oru::result_t TemplateParamResolver::Expand(const oru::string16_t& text, oru::string16_t& result) {
  static const std::regex kPlaceholder("(<|&lt;)([[:alnum:]-]+)(&gt;|>)",
                                        std::regex::ECMAScript | std::regex::icase);
  std::lock_guard lock(m_mutex);
  const std::u16string input = Wide(text);
  std::u16string working = input;
  // The pattern is ASCII: it runs over a shadow of the text, position for position.
  const std::string shadow = filtering::AsciiShadow(input);
  const auto piece = [&](const std::smatch& match, int group) {
    return input.substr(static_cast<size_t>(match.position(group)), static_cast<size_t>(match.length(group)));
  };
  for (std::sregex_iterator it(shadow.begin(), shadow.end(), kPlaceholder), end; it != end; ++it) {
    const oru::string16_t name = filtering::ToUtf16(piece(*it, 2));
    oru::string16_t value;
    const auto custom = m_parameters.find(name);
    if (custom != m_parameters.end()) {
      value = custom->second(name);
    } else if (m_resolver->Resolve(name, value) != 0) {
      ORU_TRACE(m_tracer.get(), 500, << "Failed to resolve param " << name);
      value.clear();
    }
    ReplaceAll(working, piece(*it, 0), Wide(value));
  }
  result = filtering::ToUtf16(working);
  return 0;
}

oru::result_t TemplateParamResolver::AddValueFilter(const oru::string16_t& name, ParameterValueFilter filter) {
  std::lock_guard lock(m_mutex);
  m_filters.emplace(name, std::move(filter));
  return 0;
}

oru::result_t TemplateParamResolver::AddParameter(const oru::string16_t& name, CustomParameter parameter) {
  std::lock_guard lock(m_mutex);
  m_parameters.emplace(name, std::move(parameter));
  return 0;
}

}  // namespace ipm
