#include "common/environment_variables.h"

#include <new>
#include <typeinfo>

#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace environment {
namespace {

bool IsBlank(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

oru::string8_t ToMultiByte(const oru::string16_t& text) {
  oru::string8_t out;
  const oru::result_t rc = oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), out);
  if (rc == oru::eOutOfMemory) throw std::bad_alloc();
  if (oru::Failed(rc)) throw std::bad_cast();
  return out;
}

}  // namespace

void ExpandString(bl::ServiceContext& context, oru::string16_t* out, const char16_t* text,
                  const char16_t* fallback) {
  oru::string16_t expanded;
  IEnvironment* environment = context.GetEnvironment();
  const bool failed = environment == nullptr || text == nullptr ||
                      oru::Failed(environment->ExpandEnvironmentVars(text, &expanded));
  if (failed || expanded.empty() || expanded[0] == u'%') {
    out->assign(fallback != nullptr ? fallback : u"");
    return;
  }
  *out = std::move(expanded);
}

void ExpandVariable(bl::ServiceContext& context, oru::string16_t* out, const oru::string16_t& name,
                    const char16_t* fallback) {
  oru::string16_t variable(u"%");
  variable += name;
  variable += u"%";
  ExpandString(context, out, variable.c_str(), fallback);
}

uint32_t GetVariableAsUInt(bl::ServiceContext& context, const oru::string16_t& name, uint32_t fallback) {
  oru::string16_t value;
  ExpandVariable(context, &value, name, u"");
  if (value.empty()) return fallback;
  return ParseUnsignedDecimal(value.c_str());
}

uint32_t GetVariableAsUIntByName(bl::ServiceContext& context, const char* name, uint32_t fallback) {
  return GetVariableAsUInt(context, oru::text::Cast<oru::string16_t>(name), fallback);
}

void ExpandNarrowString(bl::ServiceContext& context, oru::string8_t* out, const char* text, const char* fallback) {
  const oru::string16_t wide_fallback = oru::text::Cast<oru::string16_t>(fallback);
  const oru::string16_t wide_text = oru::text::Cast<oru::string16_t>(text);
  oru::string16_t expanded;
  ExpandString(context, &expanded, wide_text.c_str(), wide_fallback.c_str());
  *out = ToMultiByte(expanded);
}

oru::string16_t ExpandWithEnvironment(IEnvironment& environment, const char16_t* text,
                                      const oru::string16_t& fallback) {
  oru::string16_t expanded;
  if (text == nullptr || oru::Failed(environment.ExpandEnvironmentVars(text, &expanded)) || expanded.empty() ||
      expanded[0] == u'%') {
    return fallback;
  }
  return expanded;
}

uint32_t ParseUnsignedDecimal(const char16_t* text) noexcept {
  if (text == nullptr) return 0;
  const char16_t* at = text;
  while (IsBlank(*at)) ++at;
  bool negative = false;
  if (*at == u'+' || *at == u'-') {
    negative = *at == u'-';
    ++at;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; *at >= u'0' && *at <= u'9'; ++at) {
    if (!overflow) {
      value = value * 10 + static_cast<uint64_t>(*at - u'0');
      overflow = value > UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const auto result = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

}  // namespace environment
