// The value grammars of named filters and their generic matchers: ';' lists,
// numeric and date ranges, version quads and '*'/'?' patterns. Filter texts
// are wide strings; 16-bit texts are converted at the edges. Everything here
// depends on its arguments alone (the two interface readers excepted) and
// keeps no state; any thread.
#pragma once

#include <cstdint>
#include <locale>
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

// Surrogate pairs joined; a lone surrogate is kept as its code unit.
std::wstring ToWide(std::u16string_view text);
// Characters outside the 16-bit range become surrogate pairs.
oru::string16_t ToUtf16(std::wstring_view text);

// Split at ';' with adjacent separators counted as one; an empty text is one
// empty item, a separator at either end gives an empty item there.
std::vector<std::wstring> SplitValueList(const std::wstring& value);
// One item equals `item` exactly.
bool ValueListContains(const std::wstring& value, const std::wstring& item);
// One item equals `item` ignoring case (the global locale's upper case);
// with `prefix`, `item` begins with one item (an empty item holds all).
bool ValueListMatches(const std::wstring& value, const std::wstring& item, bool prefix);
bool ContainsIgnoreCase(const std::wstring& text, const std::wstring& part, const std::locale& locale);

// Ranges "a-b", "a-", "-b", "a" separated by ',' or ';' (blanks ignored);
// false for any other character. Without `keep_zero` a lone 0 adds nothing.
bool ParseNumberRanges(const std::wstring& value, bool hexadecimal, bool keep_zero, std::vector<NumberRange>* ranges);
// Throws oru::RuntimeError "Failed to parse ranges: '<value>'".
bool MatchNumberRanges(const std::wstring& value, bool hexadecimal, uint64_t number, bool keep_zero);

// Items separated by ';' or ','; each two date-times "YYYY-MM-DDThh:mm:ssZ"
// ([earlier, later]); a whole value ending in '-' makes every item open to
// the future from its first date, one beginning with '-' open to the past.
// False on any failure, never throws; the one trace (500) is the
// conversion's, through `tracer` when given.
bool ParseDateRanges(const std::wstring& value, std::vector<DateRange>* ranges, oru::ITracer* tracer = nullptr);
bool ParseIsoDateTime(const std::wstring& text, uint64_t* file_time, oru::ITracer* tracer = nullptr);

// "%u.%u.%u.%u": missing parts are 0.
VersionQuad ParseVersionQuad(const std::wstring& text);
// -1, 0 or 1, part by part from the first.
int CompareVersionQuads(const VersionQuad& a, const VersionQuad& b);

// The whole text against the whole pattern; ASCII letters ignore case.
bool WildcardMatch(const std::wstring& text, const std::wstring& pattern);
// Any ';' item of the value as a pattern; false when either text is empty.
bool MatchLocalePatterns(const std::wstring& value, const std::wstring& locale);

// Lower case through the user's default locale; std::runtime_error when it
// cannot be built.
std::vector<std::wstring> LowerCaseAll(std::vector<std::wstring> texts);

// The environment's expansion of `variable` (UTF-8, "%ProductType%");
// oru::CheckFailedException when it fails, is empty or begins with '%'.
std::wstring ExpandProductVariable(IEnvironment& environment, const char* variable);

// True at the first named flag that is set; the call's result is ignored.
bool AnyStateSet(bl_lib::IProductStateInfo& state, const std::vector<const char*>& names);

}  // namespace ipm::filtering
