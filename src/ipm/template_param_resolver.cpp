#include "ipm/template_param_resolver.h"

#include <string>
#include <string_view>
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
// `text`; the value is copied as it is and not searched again. One pass.
void ReplaceAll(std::u16string& text, const std::u16string& placeholder, const std::u16string& value) {
  size_t pos = text.find(placeholder);
  if (pos == std::u16string::npos) return;
  std::u16string replaced;
  size_t copied = 0;
  for (; pos != std::u16string::npos; pos = text.find(placeholder, copied)) {
    replaced.append(text, copied, pos - copied);
    replaced += value;
    copied = pos + placeholder.size();
  }
  replaced.append(text, copied, std::u16string::npos);
  text = std::move(replaced);
}

bool AsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsWithIgnoringCase(const std::string& text, size_t at, std::string_view lower) {
  if (text.size() - at < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

struct Placeholder {
  size_t at;
  size_t length;
  size_t name_at;
  size_t name_length;
};

// The next "<name>" at or after `from`, its brackets plain or as "&lt;" and
// "&gt;" in any case, the name of ASCII letters, digits and '-'. One pass:
// a name is scanned once, from the one opening bracket before it.
bool NextPlaceholder(const std::string& text, size_t from, Placeholder* found) {
  for (size_t i = from; i < text.size(); ++i) {
    const size_t open = text[i] == '<' ? 1 : StartsWithIgnoringCase(text, i, "&lt;") ? 4 : 0;
    if (open == 0) continue;
    size_t end = i + open;
    while (end < text.size() && (AsciiAlnum(text[end]) || text[end] == '-')) ++end;
    if (end == i + open) continue;
    const size_t close = StartsWithIgnoringCase(text, end, "&gt;") ? 4 : end < text.size() && text[end] == '>' ? 1 : 0;
    if (close == 0) continue;
    *found = Placeholder{i, end + close - i, i + open, end - i - open};
    return true;
  }
  return false;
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
  std::lock_guard lock(m_mutex);
  const std::u16string input = Wide(text);
  std::u16string working = input;
  // The placeholders are ASCII: they are looked for in a shadow of the text, position for position.
  const std::string shadow = filtering::AsciiShadow(input);
  Placeholder placeholder{};
  for (size_t from = 0; NextPlaceholder(shadow, from, &placeholder); from = placeholder.at + placeholder.length) {
    const oru::string16_t name = filtering::ToUtf16(input.substr(placeholder.name_at, placeholder.name_length));
    oru::string16_t value;
    const auto custom = m_parameters.find(name);
    if (custom != m_parameters.end()) {
      value = custom->second(name);
    } else if (m_resolver->Resolve(name, value) != 0) {
      ORU_TRACE(m_tracer.get(), 500, << "Failed to resolve param " << name);
      value.clear();
    }
    ReplaceAll(working, input.substr(placeholder.at, placeholder.length), Wide(value));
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
