// The value grammars of named filters and their generic matchers: ';' lists,
// numeric and date ranges, version quads and '*'/'?' patterns. Filter texts
// are 16-bit strings of the standard library; the framework's are converted at
// the edges. Everything here
// depends on its arguments alone (the two interface readers excepted) and
// keeps no state; any thread.
#pragma once

#include <locale.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lifecycle/product_state.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace ipm::filtering {

struct NumberRange {
  uint64_t min = 0;
  uint64_t max = 0;
  friend bool operator==(const NumberRange&, const NumberRange&) = default;
};

// File times, both ends inclusive.
struct DateRange {
  uint64_t from = 0;
  uint64_t to = 0;
  friend bool operator==(const DateRange&, const DateRange&) = default;
};

struct VersionQuad {
  uint32_t parts[4] = {0, 0, 0, 0};
};

std::u16string ToText(std::u16string_view text);
oru::string16_t ToUtf16(std::u16string_view text);
// The case mapping of one C library locale: the classic one (ASCII letters
// only) or the user's environment locale.
class CaseMapping {
 public:
  static const CaseMapping& Classic();
  // The LC_CTYPE locale `name` ("" the environment's); std::runtime_error
  // when there is none of that name.
  explicit CaseMapping(const char* name);
  CaseMapping(const CaseMapping&) = delete;
  CaseMapping& operator=(const CaseMapping&) = delete;
  ~CaseMapping();

  // One UTF-16 unit in upper or lower case (a surrogate, or a unit that maps
  // outside the 16-bit range, unchanged).
  char16_t Upper(char16_t c) const;
  char16_t Lower(char16_t c) const;

 private:
  locale_t m_locale;
};

inline char16_t ToUpperIn(const CaseMapping& mapping, char16_t c) { return mapping.Upper(c); }
inline char16_t ToLowerIn(const CaseMapping& mapping, char16_t c) { return mapping.Lower(c); }
// The text with every unit outside ASCII as 0x01, position for position: for
// ASCII patterns of the standard regular expressions.
std::string AsciiShadow(std::u16string_view text);

// Split at ';' with adjacent separators counted as one; an empty text is one
// empty item, a separator at either end gives an empty item there.
std::vector<std::u16string> SplitValueList(const std::u16string& value);
// One item equals `item` exactly.
bool ValueListContains(const std::u16string& value, const std::u16string& item);
// One item equals `item` ignoring case (the classic upper case);
// with `prefix`, `item` begins with one item (an empty item holds all).
bool ValueListMatches(const std::u16string& value, const std::u16string& item, bool prefix);
bool ContainsIgnoreCase(const std::u16string& text, const std::u16string& part, const CaseMapping& mapping);

// Ranges "a-b", "a-", "-b", "a" separated by ',' or ';' (blanks ignored);
// false for any other character. Without `keep_zero` a lone 0 adds nothing.
bool ParseNumberRanges(const std::u16string& value, bool hexadecimal, bool keep_zero, std::vector<NumberRange>* ranges);
// Throws oru::RuntimeError "Failed to parse ranges: '<value>'".
bool MatchNumberRanges(const std::u16string& value, bool hexadecimal, uint64_t number, bool keep_zero);

// Items separated by ';' or ','; each two date-times "YYYY-MM-DDThh:mm:ssZ"
// ([earlier, later]); a whole value ending in '-' makes every item open to
// the future from its first date, one beginning with '-' open to the past.
// False on any failure, never throws; the one trace (500) is the
// conversion's, through `tracer` when given.
bool ParseDateRanges(const std::u16string& value, std::vector<DateRange>* ranges, oru::ITracer* tracer = nullptr);
bool ParseIsoDateTime(const std::u16string& text, uint64_t* file_time, oru::ITracer* tracer = nullptr);

// "%u.%u.%u.%u": missing parts are 0.
VersionQuad ParseVersionQuad(const std::u16string& text);
// -1, 0 or 1, part by part from the first.
int CompareVersionQuads(const VersionQuad& a, const VersionQuad& b);

// The whole text against the whole pattern; ASCII letters ignore case.
bool WildcardMatch(const std::u16string& text, const std::u16string& pattern);
// Any ';' item of the value as a pattern; false when either text is empty.
bool MatchLocalePatterns(const std::u16string& value, const std::u16string& locale);

// Lower case through the user's default locale; std::runtime_error when it
// cannot be built.
std::vector<std::u16string> LowerCaseAll(std::vector<std::u16string> texts);

// The environment's expansion of `variable` (UTF-8, "%ProductType%");
// oru::CheckFailedException when it fails, is empty or begins with '%'.
std::u16string ExpandProductVariable(IEnvironment& environment, const char* variable);

// True at the first named flag that is set; the call's result is ignored.
bool AnyStateSet(bl_lib::IProductStateInfo& state, const std::vector<const char*>& names);

}  // namespace ipm::filtering
