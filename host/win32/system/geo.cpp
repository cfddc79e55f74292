#include "win32/system/geo.h"

#include <cstdlib>
#include <mutex>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kBufferTooSmall = 122;

struct Nation {
  GEOID id;
  char16_t iso2[3];
};

// Ids as the system's nation table numbers them.
constexpr Nation kNations[] = {
    {14, u"AT"},  {21, u"BE"},  {32, u"BR"},  {39, u"CA"},  {45, u"CN"},  {61, u"DK"},  {77, u"FI"},
    {84, u"FR"},  {94, u"DE"},  {98, u"GR"},  {113, u"IN"}, {117, u"IL"}, {118, u"IT"}, {122, u"JP"},
    {134, u"KR"}, {166, u"MX"}, {176, u"NL"}, {177, u"NO"}, {191, u"PL"}, {193, u"PT"}, {203, u"RU"},
    {217, u"ES"}, {221, u"SE"}, {223, u"CH"}, {235, u"TR"}, {241, u"UA"}, {242, u"GB"}, {244, u"US"},
};

std::mutex& NationLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::u16string& SetNation() {
  static std::u16string* nation = new std::u16string;
  return *nation;
}

// "de_DE.UTF-8@euro" -> "DE".
std::u16string TerritoryOfLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string text(value);
    const size_t underscore = text.find('_');
    // The first variable set decides, also when it names no territory ("C").
    if (underscore == std::string::npos) return std::u16string();
    std::u16string territory;
    for (size_t i = underscore + 1; i < text.size() && territory.size() < 2; ++i) {
      const char c = text[i];
      if (c < 'A' || c > 'Z') return std::u16string();
      territory.push_back(static_cast<char16_t>(c));
    }
    return territory.size() == 2 ? territory : std::u16string();
  }
  return std::u16string();
}

}  // namespace

GEOID GetUserGeoID(GEOCLASS geo_class) noexcept {
  if (FailOnDemand("GetUserGeoID")) return GEOID_NOT_AVAILABLE;
  if (geo_class != GEOCLASS_NATION) return GEOID_NOT_AVAILABLE;
  try {
    std::u16string nation;
    {
      std::lock_guard lock(NationLock());
      nation = SetNation();
    }
    if (nation.empty()) nation = TerritoryOfLocale();
    for (const Nation& n : kNations) {
      if (nation == n.iso2) return n.id;
    }
  } catch (...) {
  }
  return GEOID_NOT_AVAILABLE;
}

int GetGeoInfoW(GEOID location, GEOTYPE type, char16_t* data, int size, WORD) noexcept {
  if (FailOnDemand("GetGeoInfoW")) return 0;
  if (type != GEO_ISO2 || size < 0 || (size > 0 && data == nullptr)) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  for (const Nation& n : kNations) {
    if (n.id != location) continue;
    if (size == 0) return 3;
    if (size < 3) {
      SetLastError(kBufferTooSmall);
      return 0;
    }
    data[0] = n.iso2[0];
    data[1] = n.iso2[1];
    data[2] = 0;
    return 3;
  }
  SetLastError(kErrorInvalidParameter);
  return 0;
}

void SetUserGeoNation(const std::u16string& iso2) {
  std::lock_guard lock(NationLock());
  SetNation() = iso2;
}

}  // namespace win32
