// String constants that shared headers give every including source file:
// notification kinds, the updater's request parameter names (in the order
// the updater writes them) and the cryptographic primitive provider's name.
// Built at load, destroyed at unload; a failed allocation at load throws.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"

namespace oru {

namespace notification_kinds {
inline const string8_t kVpnConnection("VpnConnection");
inline const string8_t kInsecureWiFi("InsecureWiFi");
inline const string8_t kRateUs("RateUs");
}  // namespace notification_kinds

namespace updater_parameters {
enum Index : uint32_t {
  kComponentId,
  kOs,
  kOsOld,
  kLang,
  kApp,
  kAppName,
  kArch,
  kSysArch,
  kInstrSet,
  kTarget,
  kApplicationId,
  kBuild,
  kGeneric,
  kUpdater,
  kLocation,
  kDnx,
  kPackageId,
  kRcnMode,
  kPatch,
  kCount
};
inline const string16_t kNames[kCount] = {
    string16_t(u"componentid"), string16_t(u"os"),       string16_t(u"osold"),         string16_t(u"lang"),
    string16_t(u"app"),         string16_t(u"appname"),  string16_t(u"arch"),          string16_t(u"sysarch"),
    string16_t(u"instrset"),    string16_t(u"target"),   string16_t(u"applicationid"), string16_t(u"build"),
    string16_t(u"generic"),     string16_t(u"updater"),  string16_t(u"location"),      string16_t(u"dnx"),
    string16_t(u"packageid"),   string16_t(u"rcnmode"),  string16_t(u"patch")};
}  // namespace updater_parameters

inline const string16_t kCryptoPrimitiveProviderName(u"Microsoft Primitive Provider");

}  // namespace oru
