/*
 * Checks how a nation set by its two-letter code is read back, first as a numeric id and then from
 * that id as the code again. The nation is state shared between calls, so each test sets it
 * through a scope object that must live as long as the lookups. Refused arguments and injected
 * failures are checked on the same id.
 */
#include "win32/system/geo.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

struct NationScope {
  explicit NationScope(const std::u16string& iso2) { SetUserGeoNation(iso2); }
  ~NationScope() { SetUserGeoNation(u""); }
};

TEST(GeoTest, TheSetNationGivesItsIdAndTwoLetterCode) {
  NationScope scope(u"DE");
  const GEOID id = GetUserGeoID(GEOCLASS_NATION);
  ASSERT_NE(id, GEOID_NOT_AVAILABLE);
  // No buffer and size 0 ask for the room needed: two letters and the terminator make 3, which is
  // why size 2 is refused below.
  EXPECT_EQ(GetGeoInfoW(id, GEO_ISO2, nullptr, 0, 0), 3);
  char16_t text[8] = {};
  ASSERT_EQ(GetGeoInfoW(id, GEO_ISO2, text, 8, 0), 3);
  EXPECT_EQ(std::u16string(text), u"DE");

  const struct {
    const char* name;
    GEOTYPE type;
    int size;
    DWORD error;
  } refused[] = {{"another type", 5, 8, kErrorInvalidParameter}, {"too small", GEO_ISO2, 2, 122}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetGeoInfoW(id, c.type, text, c.size, 0), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetUserGeoID(14 /* another class */), GEOID_NOT_AVAILABLE);
  {
    ScopedCallFailure failure("GetUserGeoID", 87, 1);
    EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), GEOID_NOT_AVAILABLE);
  }
  {
    ScopedCallFailure failure("GetGeoInfoW", 87, 1);
    EXPECT_EQ(GetGeoInfoW(id, GEO_ISO2, text, 8, 0), 0);
  }
}

TEST(GeoTest, AnUnknownNationIsNotAvailable) {
  NationScope scope(u"QQ");
  EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), GEOID_NOT_AVAILABLE);
  char16_t text[8] = {};
  EXPECT_EQ(GetGeoInfoW(GEOID_NOT_AVAILABLE, GEO_ISO2, text, 8, 0), 0);
}

}  // namespace
}  // namespace win32
