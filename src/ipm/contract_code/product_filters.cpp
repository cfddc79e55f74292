/*
 * Decides whether a piece of content suits the running product, its operating system and the
 * current date. RegisterProductFilters binds a set of stateless functions to names in a
 * FilterEnvironment; each then receives the text of its filter, reads the current fact from that
 * environment and answers Matched or NotMatched. Facts come partly from expanded product variables
 * and partly from optional providers. A failed provider call or an unreadable date list gives
 * NotMatched, while a malformed number or boolean, or a required provider that is absent, ends the
 * filter through an error instead of an answer.
 */
#include "ipm/product_filters.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ipm/filter_environment.h"
#include "ipm/filter_matchers.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/text_conversion.h"
#include "win32/system/clock.h"

namespace ipm::filtering {

namespace {

constexpr const char* kSource = "ipm/product_filters";
// One day in the 100-nanosecond ticks of FILETIME: 24 * 3600 * 10,000,000. It can be added
// directly to the date values in ViewDates.
constexpr uint64_t kOneDay = 864000000000ull;

using Filter = FilterResult (*)(const FilterEnvironment& environment, const std::u16string& value);

FilterResult Result(bool matched) { return matched ? FilterResult::Matched : FilterResult::NotMatched; }

std::u16string Wide(const oru::string8_t& text) {
  const oru::string16_t converted = oru::text::MultiByteToUtf16(text);
  return ToText(std::u16string_view(converted.c_str(), converted.size()));
}

// Decimal digits with an optional sign (a minus negates modulo 2^64);
// anything else, or more than 64 bits, is no number.
uint64_t ParseUnsigned64(const std::u16string& text) {
  size_t pos = 0;
  bool negative = false;
  // The sign is consumed here, so the next check rejects a lone "+" or "-" as well as an empty
  // text.
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) negative = text[pos++] == u'-';
  if (pos == text.size()) throw oru::RuntimeError(kSource, __LINE__, u"bad lexical cast");
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char16_t c = text[pos];
    if (c < u'0' || c > u'9') throw oru::RuntimeError(kSource, __LINE__, u"bad lexical cast");
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    // Tests before multiplying, because a wrapped product could look valid. With value
    // 1844674407370955161 the digit 5 still fits and gives 2^64 - 1; for the digit 6 the limit
    // drops to 1844674407370955160 and the text is refused.
    if (value > (~uint64_t{0} - digit) / 10) throw oru::RuntimeError(kSource, __LINE__, u"bad lexical cast");
    value = value * 10 + digit;
  }
  // Unsigned subtraction wraps by definition, so "-1" gives 18446744073709551615.
  return negative ? uint64_t{0} - value : value;
}

// Only "1" and "0" are booleans.
bool ParseBoolean(const std::u16string& text) {
  if (text == u"1") return true;
  if (text == u"0") return false;
  throw oru::RuntimeError(kSource, __LINE__, u"bad lexical cast");
}

// Lowering has to come before sorting: std::includes needs both lists ordered by the same
// characters it compares. Duplicates are kept and therefore count in both comparisons of
// LocalizationList.
std::vector<std::u16string> SortedLowerItems(const std::u16string& list) {
  std::vector<std::u16string> items = LowerCaseAll(SplitValueList(list));
  std::sort(items.begin(), items.end());
  return items;
}

// The operating system as {major, minor, build, service pack}.
VersionQuad OsVersion(const FilterEnvironment& environment) {
  const CachedProductInfo& info = environment.product_info();
  VersionQuad quad;
  quad.parts[0] = info.major_version;
  quad.parts[1] = info.minor_version;
  quad.parts[2] = info.build_number;
  quad.parts[3] = info.service_pack_major;
  return quad;
}

FilterResult Localization(const FilterEnvironment& environment, const std::u16string& value) {
  std::u16string locale;
  // A locale provider takes precedence; the product variable is the fallback when none was
  // supplied.
  if (environment.locale_provider() != nullptr) {
    locale = Wide(environment.locale_provider()->GetLocale());
  } else {
    locale = ExpandProductVariable(environment.environment(), "%Localization%");
  }
  return Result(MatchLocalePatterns(value, locale));
}

FilterResult LocalizationList(const FilterEnvironment& environment, const std::u16string& value) {
  const std::u16string product = ExpandProductVariable(environment.environment(), "%LocalizationList%");
  std::u16string wanted = value;
  // A leading "=" demands the same items on both sides, in whatever order. Without it, the filter
  // may list more than the product has.
  const bool exact = !wanted.empty() && wanted.front() == u'=';
  // The mark must go before splitting, or it would stick to the first item and spoil the
  // comparison.
  if (exact) wanted.erase(0, 1);
  const std::vector<std::u16string> product_items = SortedLowerItems(product);
  const std::vector<std::u16string> filter_items = SortedLowerItems(wanted);
  if (exact) return Result(product_items == filter_items);
  // The product list has to be contained in the filter list, not the reverse: product items {de,
  // en} match a filter of {de, en, fr}, but {de, it} do not. A product list with no items is
  // contained in every filter.
  return Result(std::includes(filter_items.begin(), filter_items.end(), product_items.begin(), product_items.end()));
}

FilterResult PpcsId(const FilterEnvironment& environment, const std::u16string& value) {
  // The variable must expand to a plain number; other text throws here before the ranges are
  // looked at.
  const uint64_t id = ParseUnsigned64(ExpandProductVariable(environment.environment(), "%PpcsId%"));
  return Result(MatchNumberRanges(value, false, id, true));
}

FilterResult ProductType(const FilterEnvironment& environment, const std::u16string& value) {
  return Result(ValueListMatches(value, ExpandProductVariable(environment.environment(), "%ProductType%"), true));
}

FilterResult RebrandingCode(const FilterEnvironment& environment, const std::u16string& value) {
  oru::Check(environment.ipm_environment() != nullptr, kSource, __LINE__);
  IpmLocale locale;
  // A missing environment is an error, but one that cannot tell its locale merely leaves the
  // filter unmatched.
  if (environment.ipm_environment()->GetLocale(&locale) < 0) return FilterResult::NotMatched;
  return Result(ValueListMatches(value, Wide(locale.rebrandingCode), false));
}

FilterResult ApplicationId(const FilterEnvironment& environment, const std::u16string& value) {
  oru::Check(environment.custom_build_info() != nullptr, kSource, __LINE__);
  uint32_t id = 0;
  if (environment.custom_build_info()->GetApplicationId(&id) < 0) return FilterResult::NotMatched;
  return Result(MatchNumberRanges(value, false, id, true));
}

FilterResult ProductState(const FilterEnvironment& environment, const std::u16string& value) {
  // Without the product state nothing can be told: the filter fails.
  oru::Check(environment.product_state() != nullptr, kSource, __LINE__);
  bl_lib::IProductStateInfo& state = *environment.product_state();
  // The filter word "BasesOutOfDate" has no state of its own name here; either of these two states
  // satisfies it.
  const bool bases_old = AnyStateSet(state, {"BasesOld", "BasesOldGrace"});
  const bool disabled = AnyStateSet(state, {"TasksDisabled"});
  if ((ValueListContains(value, u"BasesOutOfDate") && bases_old) ||
      (ValueListContains(value, u"ProductFunctionalityDisabled") && disabled)) {
    return FilterResult::Matched;
  }
  // For these words the filter text and the product state use the same name, so one loop serves
  // them. A word whose two names differ needs its own test like the ones above.
  static const char* const kSameNamed[] = {"ProductNotProtected", "ThreatsSuspiciousUntreated",
                                           "ThreatsRiskwareUntreated", "ProductNotAutoRun",
                                           "UpdateNotAuto", "ProtectionSafeMode"};
  for (const char* word : kSameNamed) {
    // The name is widened character by character, which is correct as long as the table holds
    // plain ASCII.
    if (AnyStateSet(state, {word}) && ValueListContains(value, std::u16string(word, word + std::char_traits<char>::length(word)))) {
      return FilterResult::Matched;
    }
  }
  return FilterResult::NotMatched;
}

FilterResult Pcid(const FilterEnvironment& environment, const std::u16string& value) {
  return Result(ContainsIgnoreCase(ExpandProductVariable(environment.environment(), "%PCID%"), value, CaseMapping::Classic()));
}

FilterResult HavePossibilityToUpgrage(const FilterEnvironment& environment, const std::u16string& value) {
  const bool trq = ExpandProductVariable(environment.environment(), "%ProductType%") == u"trq";
  // Works in both directions: "1" matches when the product type is exactly "trq", "0" when it is
  // anything else. Other values throw.
  return Result(ParseBoolean(value) == trq);
}

FilterResult ViewDates(const FilterEnvironment& environment, const std::u16string& value) {
  std::vector<DateRange> ranges;
  if (!ParseDateRanges(value, &ranges, environment.tracer())) return FilterResult::NotMatched;
  win32::FILETIME now_parts{};
  win32::GetSystemTimeAsFileTime(&now_parts);
  // The two 32-bit halves are joined into one UTC tick count, comparable with the range limits.
  const uint64_t now = (static_cast<uint64_t>(now_parts.dwHighDateTime) << 32) | now_parts.dwLowDateTime;
  for (DateRange& range : ranges) {
    // A range whose ends coincide would cover a single tick, so it is stretched to a day: from =
    // to = T becomes T to T + 864000000000. Other ranges keep their end. Both limits are
    // inclusive.
    if (range.from == range.to) range.to = range.from + kOneDay;
    if (range.from <= now && now <= range.to) return FilterResult::Matched;
  }
  return FilterResult::NotMatched;
}

// Product version against the value: -1, 0 or 1.
int CompareProductVersion(const FilterEnvironment& environment, const std::u16string& value) {
  const VersionQuad product = ParseVersionQuad(ExpandProductVariable(environment.environment(), "%ProductVersion%"));
  return CompareVersionQuads(product, ParseVersionQuad(value));
}

FilterResult ProductVersionMin(const FilterEnvironment& environment, const std::u16string& value) {
  // Equality counts, so a product at exactly the minimum version matches; ProductVersionMax
  // includes its limit too.
  return Result(CompareProductVersion(environment, value) >= 0);
}

FilterResult ProductVersionMax(const FilterEnvironment& environment, const std::u16string& value) {
  return Result(CompareProductVersion(environment, value) <= 0);
}

FilterResult OsProductType(const FilterEnvironment& environment, const std::u16string& value) {
  const bool server = environment.product_info().server != 0;
  // A list holding both letters matches every system, one holding neither matches none.
  return Result((ValueListMatches(value, u"W", false) && !server) || (ValueListMatches(value, u"S", false) && server));
}

FilterResult OsBuild(const FilterEnvironment& environment, const std::u16string& value) {
  return Result(MatchNumberRanges(value, false, environment.product_info().build_number, true));
}

FilterResult OsVersionMin(const FilterEnvironment& environment, const std::u16string& value) {
  // The filter value is the left operand here, the opposite of CompareProductVersion, so the sign
  // test is reversed. A minimum of 6.1.7601.1 against system 10.0.19045.0 compares as lower and
  // matches.
  return Result(CompareVersionQuads(ParseVersionQuad(value), OsVersion(environment)) <= 0);
}

FilterResult OsVersionMax(const FilterEnvironment& environment, const std::u16string& value) {
  return Result(CompareVersionQuads(ParseVersionQuad(value), OsVersion(environment)) >= 0);
}

}  // namespace

void RegisterProductFilters(FilterEnvironment& environment) {
  // The strings are the registration keys and are independent of the function names: ApplicationId
  // is registered as "ApplicationID" and Pcid as "PCID".
  static const struct {
    const char16_t* name;
    Filter filter;
  } kFilters[] = {
      {u"Localization", &Localization},
      {u"LocalizationList", &LocalizationList},
      {u"PpcsId", &PpcsId},
      {u"ProductType", &ProductType},
      {u"RebrandingCode", &RebrandingCode},
      {u"ApplicationID", &ApplicationId},
      {u"ProductState", &ProductState},
      {u"PCID", &Pcid},
      {u"HavePossibilityToUpgrage", &HavePossibilityToUpgrage},
      {u"ViewDates", &ViewDates},
      {u"ProductVersionMin", &ProductVersionMin},
      {u"ProductVersionMax", &ProductVersionMax},
      {u"OsProductType", &OsProductType},
      {u"OsBuild", &OsBuild},
      {u"OsVersionMin", &OsVersionMin},
      {u"OsVersionMax", &OsVersionMax},
  };
  // Each registered callback keeps this raw pointer, so the environment must stay at its address
  // for as long as its filters can be called.
  FilterEnvironment* self = &environment;
  for (const auto& entry : kFilters) {
    const Filter filter = entry.filter;
    environment.RegisterFilter(entry.name, [self, filter](const std::u16string& value) { return filter(*self, value); });
  }
}

}  // namespace ipm::filtering
