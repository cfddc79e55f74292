// The user's geographic location as GetUserGeoID and GetGeoInfoW give it:
// the nation only. Linux keeps no such setting; the layer takes the
// territory of the user's locale (LC_ALL, else LC_CTYPE, else LANG:
// "de_DE.UTF-8" is Germany), or the nation a test or host sets. Nations
// outside the layer's table are not available.
//
// Threading: every call is thread-safe. Both calls can be made to fail on
// demand (call_faults.h) under their Windows names.
#pragma once

#include <string>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using GEOID = LONG;
using GEOCLASS = DWORD;
using GEOTYPE = DWORD;

inline constexpr GEOCLASS GEOCLASS_NATION = 16;
inline constexpr GEOTYPE GEO_ISO2 = 4;
inline constexpr GEOID GEOID_NOT_AVAILABLE = -1;

// The user's nation for GEOCLASS_NATION; GEOID_NOT_AVAILABLE for another
// class, an unknown nation or an injected failure.
GEOID GetUserGeoID(GEOCLASS geo_class) noexcept;

// GEO_ISO2 of a nation of the table ("DE"): the characters written with
// their zero, or with `size` 0 the room needed. 0 with error 87 for an
// unknown id or another type, 122 for a buffer too small.
int GetGeoInfoW(GEOID location, GEOTYPE type, char16_t* data, int size, WORD language) noexcept;

// The nation (two upper-case letters) the calls report instead of the
// locale's; empty: the locale's again.
void SetUserGeoNation(const std::u16string& iso2);

}  // namespace win32

#pragma GCC visibility pop
