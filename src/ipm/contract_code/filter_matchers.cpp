#include "ipm/filter_matchers.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "runtime/exception.h"
#include "runtime/no_destroy.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/files/wildcard.h"
#include "win32/system/hex_text.h"

namespace ipm::filtering {

namespace {

constexpr const char* kSource = "ipm/filter_matchers";
constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kOpenEnd = 0x7FFFFFFFFFFFFFFFull;
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600;
// The last second a 64-bit UTC conversion of the runtime accepts
// (3000-12-31 23:59:59); outside it, and before 1970, it answers -1.
constexpr int64_t kLastConvertibleSecond = 32535215999;

std::vector<std::u16string> Split(const std::u16string& value, std::u16string_view separators, bool compress) {
  std::vector<std::u16string> items;
  std::u16string current;
  bool after_separator = false;
  for (const char16_t c : value) {
    if (separators.find(c) != std::u16string_view::npos) {
      if (compress && after_separator) continue;
      items.push_back(current);
      current.clear();
      after_separator = true;
      continue;
    }
    after_separator = false;
    current.push_back(c);
  }
  items.push_back(current);
  return items;
}

template <class Compare>
bool EqualsBy(std::u16string_view a, std::u16string_view b, Compare same) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) { return ::win32::text::HexDigitValue(c) >= 0; }
unsigned HexValue(char16_t c) { return static_cast<unsigned>(::win32::text::HexDigitValue(c)); }

// A scanf integer conversion: blanks skipped, an optional sign (a minus
// negates modulo the width), at most `width` characters (0: no limit) of
// which at least one digit. False, nothing consumed beyond the blanks, when
// no digit follows.
template <class T>
bool ScanInteger(std::u16string_view text, size_t& pos, size_t width, T* out) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  size_t limit = width == 0 ? text.size() : std::min(text.size(), pos + width);
  size_t p = pos;
  bool negative = false;
  if (p < limit && (text[p] == u'+' || text[p] == u'-')) {
    negative = text[p] == u'-';
    ++p;
  }
  if (p >= limit || !IsDigit(text[p])) return false;
  T value = 0;
  while (p < limit && IsDigit(text[p])) value = static_cast<T>(value * 10 + static_cast<T>(text[p++] - u'0'));
  *out = negative ? static_cast<T>(T{0} - value) : value;
  pos = p;
  return true;
}

// Reads "%u.%u.%u.%u" (or "%d...", the same bits) into four parts; stops at
// the first conversion or literal that does not match.
VersionQuad ScanQuad(std::u16string_view text) {
  VersionQuad quad;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != u'.') break;
      ++pos;
    }
    uint32_t part = 0;
    if (!ScanInteger<uint32_t>(text, pos, 0, &part)) break;
    quad.parts[i] = part;
  }
  return quad;
}

void TraceDateFailure(oru::ITracer* tracer, const std::u16string& text) {
  ORU_TRACE(tracer, 500, << "Parse date ranges: error converting string " << ToUtf16(text) << " to datetime");
}

}  // namespace

std::u16string ToText(std::u16string_view text) { return std::u16string(text); }

oru::string16_t ToUtf16(std::u16string_view text) {
  return oru::string16_t(text.data(), static_cast<uint32_t>(text.size()));
}

CaseMapping::CaseMapping(const char* name) : m_locale(newlocale(LC_CTYPE_MASK, name, nullptr)) {
  if (m_locale == nullptr) throw std::runtime_error(std::string("no locale of the name '") + name + "'");
}

CaseMapping::~CaseMapping() {
  if (m_locale != nullptr) freelocale(m_locale);
}

const CaseMapping& CaseMapping::Classic() {
  static oru::NoDestroy<CaseMapping> classic("C");
  return classic.get();
}

char16_t CaseMapping::Upper(char16_t c) const {
  // The library classifies whole characters only; a surrogate stays as it is.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const auto mapped = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), m_locale));
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

char16_t CaseMapping::Lower(char16_t c) const {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const auto mapped = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(c), m_locale));
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

std::string AsciiShadow(std::u16string_view text) {
  std::string shadow(text.size(), '\x01');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) shadow[i] = static_cast<char>(text[i]);
  }
  return shadow;
}

std::vector<std::u16string> SplitValueList(const std::u16string& value) { return Split(value, u";", true); }

bool ValueListContains(const std::u16string& value, const std::u16string& item) {
  for (const std::u16string& listed : SplitValueList(value)) {
    if (listed == item) return true;
  }
  return false;
}

bool ValueListMatches(const std::u16string& value, const std::u16string& item, bool prefix) {
  const CaseMapping& mapping = CaseMapping::Classic();
  const auto same = [&](char16_t a, char16_t b) { return mapping.Upper(a) == mapping.Upper(b); };
  for (const std::u16string& listed : SplitValueList(value)) {
    if (prefix) {
      if (listed.size() <= item.size() && EqualsBy(std::u16string_view(item).substr(0, listed.size()), listed, same)) {
        return true;
      }
    } else if (EqualsBy(item, listed, same)) {
      return true;
    }
  }
  return false;
}

bool ContainsIgnoreCase(const std::u16string& text, const std::u16string& part, const CaseMapping& mapping) {
  if (part.empty()) return true;
  const auto same = [&](char16_t a, char16_t b) { return mapping.Upper(a) == mapping.Upper(b); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

bool ParseNumberRanges(const std::u16string& value, bool hexadecimal, bool keep_zero, std::vector<NumberRange>* ranges) {
  uint64_t low = 0;
  uint64_t high = 0;
  bool pending = false;
  uint64_t* target = &low;
  const auto close = [&]() {
    if (low != 0) {
      ranges->push_back(NumberRange{low, std::max(low, high)});
    } else if (high != 0) {
      ranges->push_back(NumberRange{0, high});
    } else if (pending) {
      ranges->push_back(NumberRange{0, 0});
    }
    low = high = 0;
    pending = false;
    target = &low;
  };
  size_t pos = 0;
  while (pos < value.size()) {
    const char16_t c = value[pos];
    if (IsHexDigit(c)) {
      size_t end = pos;
      while (end < value.size() && IsHexDigit(value[end])) ++end;
      if (hexadecimal) {
        uint64_t number = 0;
        for (size_t i = pos; i < end; ++i) number = (number << 4) | HexValue(value[i]);
        *target = number;
      } else if (IsDigit(c)) {
        uint64_t number = 0;
        for (size_t i = pos; i < end && IsDigit(value[i]); ++i) number = number * 10 + static_cast<uint64_t>(value[i] - u'0');
        *target = number;
      }
      if (keep_zero) pending = true;
      pos = end;
      continue;
    }
    if (c == u'-') {
      target = &high;
      high = kAllOnes;
      if (keep_zero) pending = true;
    } else if (c == u',' || c == u';') {
      close();
    } else if (c != u' ' && c != u'\t') {
      return false;
    }
    ++pos;
  }
  close();
  return true;
}

bool MatchNumberRanges(const std::u16string& value, bool hexadecimal, uint64_t number, bool keep_zero) {
  std::vector<NumberRange> ranges;
  if (!ParseNumberRanges(value, hexadecimal, keep_zero, &ranges)) {
    oru::string16_t message(u"Failed to parse ranges: '");
    message += ToUtf16(value);
    message += u"'";
    throw oru::RuntimeError(kSource, __LINE__, message);
  }
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const NumberRange& r) { return r.min <= number && number <= r.max; });
}

bool ParseIsoDateTime(const std::u16string& text, uint64_t* file_time, oru::ITracer* tracer) {
  // "%04d-%02d-%02dT%02d:%02d:%02dZ": only the fields are counted.
  static constexpr size_t kWidths[] = {4, 2, 2, 2, 2, 2};
  static constexpr char16_t kLiterals[] = {u'-', u'-', u'T', u':', u':', u'Z'};
  int32_t fields[6] = {0, 0, 0, 0, 0, 0};
  size_t read = 0;
  size_t pos = 0;
  for (size_t i = 0; i < 6; ++i) {
    if (!ScanInteger<int32_t>(text, pos, kWidths[i], &fields[i])) break;
    ++read;
    if (i == 5) break;
    if (pos >= text.size() || text[pos] != kLiterals[i]) break;
    ++pos;
  }
  if (read < 6) {
    TraceDateFailure(tracer, text);
    return false;
  }
  // Out-of-range fields are normalised: months roll into years, the rest
  // into the total of seconds.
  using namespace std::chrono;
  const year_month month = year{fields[0]} / January + months{fields[1] - 1};
  const int64_t day = sys_days{month / 1}.time_since_epoch().count() + fields[2] - 1;
  int64_t seconds = day * 86400 + static_cast<int64_t>(fields[3]) * 3600 + static_cast<int64_t>(fields[4]) * 60 +
                    fields[5];
  if (seconds < 0 || seconds > kLastConvertibleSecond) seconds = -1;
  *file_time = static_cast<uint64_t>(seconds + kUnixEpochInFileTimeSeconds) * 10'000'000ull;
  return true;
}

namespace {

// The next "dddd-dd-ddTdd:dd:dd" (d a digit; the seconds may have more
// digits, and a 'Z' may follow) at or after `from`, as a run of the shadow.
// A start that fails does so within its first characters: one pass.
bool NextDateTime(const std::string& shadow, size_t from, size_t* at, size_t* length) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = from; i + kShape.size() <= shadow.size(); ++i) {
    size_t k = 0;
    while (k < kShape.size() && (kShape[k] == 'd' ? digit(shadow[i + k]) : shadow[i + k] == kShape[k])) ++k;
    if (k < kShape.size()) continue;
    size_t end = i + kShape.size();
    while (end < shadow.size() && digit(shadow[end])) ++end;
    if (end < shadow.size() && shadow[end] == 'Z') ++end;
    *at = i;
    *length = end - i;
    return true;
  }
  return false;
}

}  // namespace

bool ParseDateRanges(const std::u16string& value, std::vector<DateRange>* ranges, oru::ITracer* tracer) {
  try {
    const bool open_future = !value.empty() && value.back() == u'-';
    const bool open_past = !open_future && !value.empty() && value.front() == u'-';
    std::vector<DateRange> parsed;
    for (const std::u16string& item : Split(value, u";,", false)) {
      std::vector<uint64_t> dates;
      // The pattern is ASCII: it runs over a shadow of the item, position for position.
      const std::string shadow = AsciiShadow(item);
      size_t at = 0;
      size_t length = 0;
      for (size_t from = 0; NextDateTime(shadow, from, &at, &length); from = at + length) {
        uint64_t time = 0;
        const std::u16string date = item.substr(at, length);
        if (!ParseIsoDateTime(date, &time, tracer)) return false;
        dates.push_back(time);
      }
      if (open_future || open_past) {
        if (dates.empty()) return false;
        parsed.push_back(open_future ? DateRange{dates.front(), kOpenEnd} : DateRange{0, dates.front()});
        continue;
      }
      if (dates.size() != 2) return false;
      parsed.push_back(DateRange{std::min(dates[0], dates[1]), std::max(dates[0], dates[1])});
    }
    *ranges = std::move(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

VersionQuad ParseVersionQuad(const std::u16string& text) { return ScanQuad(text); }

int CompareVersionQuads(const VersionQuad& a, const VersionQuad& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.parts[i] < b.parts[i]) return -1;
    if (a.parts[i] > b.parts[i]) return 1;
  }
  return 0;
}

bool WildcardMatch(const std::u16string& text, const std::u16string& pattern) {
  return ::win32::text::WildcardMatch<char16_t>(text, pattern, ::win32::text::WildcardCase::kAsciiFold);
}

bool MatchLocalePatterns(const std::u16string& value, const std::u16string& locale) {
  if (value.empty() || locale.empty()) return false;
  for (const std::u16string& pattern : Split(value, u";", false)) {
    if (WildcardMatch(locale, pattern)) return true;
  }
  return false;
}

std::vector<std::u16string> LowerCaseAll(std::vector<std::u16string> texts) {
  const CaseMapping user("");
  for (std::u16string& text : texts) {
    for (char16_t& c : text) c = user.Lower(c);
  }
  return texts;
}

std::u16string ExpandProductVariable(IEnvironment& environment, const char* variable) {
  const oru::string16_t text = oru::text::MultiByteToUtf16(oru::string8_t(variable));
  oru::string16_t expanded;
  const oru::result_t rc = environment.ExpandEnvironmentVars(text.c_str(), &expanded);
  if (rc < 0 || expanded.empty() || expanded[0] == u'%') {
    oru::string16_t message(u"Failed to expand ");
    message += text;
    throw oru::CheckFailedException(kSource, __LINE__, message);
  }
  return ToText(std::u16string_view(expanded.c_str(), expanded.size()));
}

bool AnyStateSet(bl_lib::IProductStateInfo& state, const std::vector<const char*>& names) {
  for (const char* name : names) {
    bool set = false;
    state.HasState(name, &set);
    if (set) return true;
  }
  return false;
}

}  // namespace ipm::filtering
