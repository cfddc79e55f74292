/*
 * Parses the value texts of filters and matches facts against them. Text is handled as wide
 * strings, one element per code point, with ToWide and ToUtf16 converting at the edges. Split
 * feeds the list, locale and date matchers, while ScanInteger underlies both version quads and
 * date fields. Number ranges have their own one-pass parser, and a malformed one raises an
 * exception in MatchNumberRanges, whereas malformed dates just give false. Nothing is kept between
 * calls except one compiled date expression.
 */
#include "ipm/filter_matchers.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <regex>

#include "runtime/exception.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace ipm::filtering {

namespace {

constexpr const char* kSource = "ipm/filter_matchers";
// Upper end of a number range left open, as in "5-".
constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kOpenEnd = 0x7FFFFFFFFFFFFFFFull;
// Seconds from 1601-01-01, where file times start, to 1970-01-01.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600;
// The last second a 64-bit UTC conversion of the runtime accepts
// (3000-12-31 23:59:59); outside it, and before 1970, it answers -1.
constexpr int64_t kLastConvertibleSecond = 32535215999;

// The text after the last separator is added even when empty, so the result has at least one item.
// With `compress`, "a;;b" gives "a", "b"; without it, "a", "", "b". A leading separator gives an
// empty first item either way.
std::vector<std::wstring> Split(const std::wstring& value, std::wstring_view separators, bool compress) {
  std::vector<std::wstring> items;
  std::wstring current;
  bool after_separator = false;
  for (const wchar_t c : value) {
    if (separators.find(c) != std::wstring_view::npos) {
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
bool EqualsBy(std::wstring_view a, std::wstring_view b, Compare same) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// Maps ASCII letters alone, which keeps wildcard matching independent of the locale.
wchar_t NarrowUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsHexDigit(wchar_t c) { return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
// The caller must have checked IsHexDigit: any other character falls through to the last line and
// gives a meaningless number.
unsigned HexValue(wchar_t c) {
  if (IsDigit(c)) return static_cast<unsigned>(c - L'0');
  if (c >= L'a' && c <= L'f') return static_cast<unsigned>(c - L'a' + 10);
  return static_cast<unsigned>(c - L'A' + 10);
}

// A scanf integer conversion: blanks skipped, an optional sign (a minus
// negates modulo the width), at most `width` characters (0: no limit) of
// which at least one digit. False, nothing consumed beyond the blanks, when
// no digit follows.
template <class T>
bool ScanInteger(std::wstring_view text, size_t& pos, size_t width, T* out) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  // Computed after the blanks are skipped, so blanks do not use up the width, but a sign does.
  size_t limit = width == 0 ? text.size() : std::min(text.size(), pos + width);
  size_t p = pos;
  bool negative = false;
  if (p < limit && (text[p] == L'+' || text[p] == L'-')) {
    negative = text[p] == L'-';
    ++p;
  }
  if (p >= limit || !IsDigit(text[p])) return false;
  // Digits accumulate modulo the width of T. The uint32_t calls have no length limit and wrap on
  // long input; the int32_t calls pass widths of at most 4 and cannot overflow.
  T value = 0;
  while (p < limit && IsDigit(text[p])) value = static_cast<T>(value * 10 + static_cast<T>(text[p++] - L'0'));
  *out = negative ? static_cast<T>(T{0} - value) : value;
  pos = p;
  return true;
}

// Reads "%u.%u.%u.%u" (or "%d...", the same bits) into four parts; stops at
// the first conversion or literal that does not match.
VersionQuad ScanQuad(std::wstring_view text) {
  VersionQuad quad;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != L'.') break;
      ++pos;
    }
    uint32_t part = 0;
    if (!ScanInteger<uint32_t>(text, pos, 0, &part)) break;
    quad.parts[i] = part;
  }
  return quad;
}

// C++ division truncates toward zero; this rounds down, so FloorDiv(-1, 12) is -1 and not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days from 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counting years from March puts the leap day last. For 1970-01-01, y becomes 1969, era 4, yoe
  // 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void TraceDateFailure(oru::ITracer* tracer, const std::wstring& text) {
  ORU_TRACE(tracer, 500, << "Parse date ranges: error converting string " << ToUtf16(text) << " to datetime");
}

}  // namespace

std::wstring ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Joins a surrogate pair: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An
    // unpaired surrogate is copied as it is, and ToUtf16 gives it back unchanged.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

oru::string16_t ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    const auto code = static_cast<uint32_t>(c);
    if (code >= 0x10000 && code <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return oru::string16_t(out.c_str(), static_cast<uint32_t>(out.size()));
}

std::vector<std::wstring> SplitValueList(const std::wstring& value) { return Split(value, L";", true); }

bool ValueListContains(const std::wstring& value, const std::wstring& item) {
  for (const std::wstring& listed : SplitValueList(value)) {
    if (listed == item) return true;
  }
  return false;
}

bool ValueListMatches(const std::wstring& value, const std::wstring& item, bool prefix) {
  // A default-constructed std::locale is a copy of the global one, so case folding follows
  // whatever the process has set there.
  const std::locale locale;
  const auto same = [&](wchar_t a, wchar_t b) { return std::toupper(a, locale) == std::toupper(b, locale); };
  for (const std::wstring& listed : SplitValueList(value)) {
    if (prefix) {
      // The listed item is the prefix, not `item`: "en" accepts "en-US", but "en-US" does not
      // accept "en".
      if (listed.size() <= item.size() && EqualsBy(std::wstring_view(item).substr(0, listed.size()), listed, same)) {
        return true;
      }
    } else if (EqualsBy(item, listed, same)) {
      return true;
    }
  }
  return false;
}

bool ContainsIgnoreCase(const std::wstring& text, const std::wstring& part, const std::locale& locale) {
  // std::search returns the begin iterator for an empty part, which equals the end when the text
  // is empty too; without this line that case would give false.
  if (part.empty()) return true;
  const auto same = [&](wchar_t a, wchar_t b) { return std::toupper(a, locale) == std::toupper(b, locale); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

bool ParseNumberRanges(const std::wstring& value, bool hexadecimal, bool keep_zero, std::vector<NumberRange>* ranges) {
  uint64_t low = 0;
  uint64_t high = 0;
  bool pending = false;
  uint64_t* target = &low;
  // Ends one item and resets the state for the next. "5" gives [5, 5], "5-9" gives [5, 9], "-9"
  // gives [0, 9], and a reversed "5-3" collapses to [5, 5]. `pending` is what tells a written 0
  // from an empty item, so that "0" can give [0, 0].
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
    const wchar_t c = value[pos];
    if (IsHexDigit(c)) {
      // The run is measured in hex digits in both modes; decimal mode reads just its leading
      // decimal digits, so "12ab" counts as 12.
      size_t end = pos;
      while (end < value.size() && IsHexDigit(value[end])) ++end;
      if (hexadecimal) {
        uint64_t number = 0;
        for (size_t i = pos; i < end; ++i) number = (number << 4) | HexValue(value[i]);
        *target = number;
      } else if (IsDigit(c)) {
        uint64_t number = 0;
        for (size_t i = pos; i < end && IsDigit(value[i]); ++i) number = number * 10 + static_cast<uint64_t>(value[i] - L'0');
        *target = number;
      }
      if (keep_zero) pending = true;
      pos = end;
      continue;
    }
    if (c == L'-') {
      // The end is open until digits follow and overwrite it: "5-" keeps the maximum, "5-9"
      // replaces it with 9.
      target = &high;
      high = kAllOnes;
      if (keep_zero) pending = true;
    } else if (c == L',' || c == L';') {
      close();
    } else if (c != L' ' && c != L'\t') {
      // Ranges closed before the bad character stay in `ranges`, so a caller must drop them on
      // false.
      return false;
    }
    ++pos;
  }
  // The last item has no separator after it and is closed here.
  close();
  return true;
}

// An empty value parses to no ranges and matches nothing; an exception is reserved for a character
// outside the grammar.
bool MatchNumberRanges(const std::wstring& value, bool hexadecimal, uint64_t number, bool keep_zero) {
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

bool ParseIsoDateTime(const std::wstring& text, uint64_t* file_time, oru::ITracer* tracer) {
  // "%04d-%02d-%02dT%02d:%02d:%02dZ": only the fields are counted.
  static constexpr size_t kWidths[] = {4, 2, 2, 2, 2, 2};
  static constexpr wchar_t kLiterals[] = {L'-', L'-', L'T', L':', L':', L'Z'};
  int32_t fields[6] = {0, 0, 0, 0, 0, 0};
  size_t read = 0;
  size_t pos = 0;
  for (size_t i = 0; i < 6; ++i) {
    if (!ScanInteger<int32_t>(text, pos, kWidths[i], &fields[i])) break;
    ++read;
    // Leaves before the literal check, so a missing final 'Z' is accepted.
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
  const int64_t month_index = static_cast<int64_t>(fields[1]) - 1;
  // Month 13 of 2020 has index 12 and becomes January 2021; month 0 has index -1 and becomes
  // December 2019.
  const int64_t year = fields[0] + FloorDiv(month_index, 12);
  const int64_t month = month_index - FloorDiv(month_index, 12) * 12 + 1;
  int64_t seconds = DaysFromCivil(year, month, 1) * 86400 + (static_cast<int64_t>(fields[2]) - 1) * 86400 +
                    static_cast<int64_t>(fields[3]) * 3600 + static_cast<int64_t>(fields[4]) * 60 + fields[5];
  // A date outside the range is not an error: it becomes the file time of 1969-12-31 23:59:59, and
  // the function still returns true.
  if (seconds < 0 || seconds > kLastConvertibleSecond) seconds = -1;
  *file_time = static_cast<uint64_t>(seconds + kUnixEpochInFileTimeSeconds) * 10'000'000ull;
  return true;
}

bool ParseDateRanges(const std::wstring& value, std::vector<DateRange>* ranges, oru::ITracer* tracer) {
  try {
    static const std::wregex kDate(L"(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2,}Z?)", std::regex::ECMAScript);
    // The open marks belong to the whole value and apply to each item; a trailing '-' wins over a
    // leading one.
    const bool open_future = !value.empty() && value.back() == L'-';
    const bool open_past = !open_future && !value.empty() && value.front() == L'-';
    std::vector<DateRange> parsed;
    // Empty items are kept and hold no date, so an empty value or a stray separator makes the
    // whole parse fail.
    for (const std::wstring& item : Split(value, L";,", false)) {
      std::vector<uint64_t> dates;
      for (std::wsregex_iterator it(item.begin(), item.end(), kDate), end; it != end; ++it) {
        uint64_t time = 0;
        if (!ParseIsoDateTime(it->str(1), &time, tracer)) return false;
        dates.push_back(time);
      }
      if (open_future || open_past) {
        if (dates.empty()) return false;
        parsed.push_back(open_future ? DateRange{dates.front(), kOpenEnd} : DateRange{0, dates.front()});
        continue;
      }
      // A closed item needs exactly two dates, in either order; text around them is ignored.
      if (dates.size() != 2) return false;
      parsed.push_back(DateRange{std::min(dates[0], dates[1]), std::max(dates[0], dates[1])});
    }
    *ranges = std::move(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

VersionQuad ParseVersionQuad(const std::wstring& text) { return ScanQuad(text); }

// Parts compare as numbers, so 21.10 is above 21.9.
int CompareVersionQuads(const VersionQuad& a, const VersionQuad& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.parts[i] < b.parts[i]) return -1;
    if (a.parts[i] > b.parts[i]) return 1;
  }
  return 0;
}

// Greedy matching that remembers the last '*' alone. For "abcbd" against "a*bd", the star first
// takes nothing, "b" matches and "c" fails against "d"; the star then grows to "bc" and the rest
// fits.
bool WildcardMatch(const std::wstring& text, const std::wstring& pattern) {
  size_t t = 0;
  size_t p = 0;
  size_t star = std::wstring::npos;
  size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      star_text = t;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == L'?' || NarrowUpper(pattern[p]) == NarrowUpper(text[t]))) {
      ++p;
      ++t;
      continue;
    }
    if (star == std::wstring::npos) return false;
    // Retries from just after the star with one more character of the text given to it.
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

bool MatchLocalePatterns(const std::wstring& value, const std::wstring& locale) {
  if (value.empty() || locale.empty()) return false;
  // An empty item matches nothing here, since the locale is known not to be empty.
  for (const std::wstring& pattern : Split(value, L";", false)) {
    if (WildcardMatch(locale, pattern)) return true;
  }
  return false;
}

std::vector<std::wstring> LowerCaseAll(std::vector<std::wstring> texts) {
  // An empty name selects the user's environment locale; construction throws when it is
  // unavailable, even for an empty list.
  const std::locale user("");
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(user);
  for (std::wstring& text : texts) {
    if (!text.empty()) ctype.tolower(text.data(), text.data() + text.size());
  }
  return texts;
}

std::wstring ExpandProductVariable(IEnvironment& environment, const char* variable) {
  const oru::string16_t text = oru::text::MultiByteToUtf16(oru::string8_t(variable));
  oru::string16_t expanded;
  const oru::result_t rc = environment.ExpandEnvironmentVars(text.c_str(), &expanded);
  // A leading '%' is taken as a placeholder left unexpanded. The empty test must come before the
  // first character is read.
  if (rc < 0 || expanded.empty() || expanded[0] == u'%') {
    oru::string16_t message(u"Failed to expand ");
    message += text;
    throw oru::CheckFailedException(kSource, __LINE__, message);
  }
  return ToWide(std::u16string_view(expanded.c_str(), expanded.size()));
}

bool AnyStateSet(bl_lib::IProductStateInfo& state, const std::vector<const char*>& names) {
  for (const char* name : names) {
    // Reset for each name, so a flag from an earlier round cannot leak into the next.
    bool set = false;
    state.HasState(name, &set);
    if (set) return true;
  }
  return false;
}

}  // namespace ipm::filtering
