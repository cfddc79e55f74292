#include "platform_utils/notification_kind_name.h"

#include <algorithm>
#include <array>

namespace diagnostics_text {
namespace {

struct KindName {
  uint32_t kind;
  const char* name;
};

// Sorted by kind so that a lookup is a binary search.
constexpr KindName kKindNames[] = {
    {0, "eNtfNone"},
    {0x3E, "eNotifyBrowserSslProblemDetected"},
    {0x10000, "eNtfCritical"},
    {0x10001, "eNtfInfected"},
    {0x10002, "eNtfSuspicious"},
    {0x10003, "eNtfDisinfectionImpossible"},
    {0x10009, "eNtfAVBasesVeryOld"},
    {0x10012, "eNtfThreatsUntreatedCritical"},
    {0x10015, "eNtfParCtlCritical"},
    {0x10023, "eNtfNoProtection"},
    {0x10024, "eNtfMalwareThreatsUntreated"},
    {0x10025, "eNtfIpmCritical"},
    {0x1002D, "eNtfBasesReduced"},
    {0x10040, "eNtfRequestAccessCritical"},
    {0x20000, "eNtfError"},
    {0x20007, "eNtfTaskCanNotExecute"},
    {0x20008, "eNtfUpdateError"},
    {0x20009, "eNtfDatabaseCorrupted"},
    {0x30000, "eNtfImportant"},
    {0x30001, "eNtfRiskwareDetected"},
    {0x30007, "eNtfOtherImportantEvents"},
    {0x30009, "eNtfAVBasesOld"},
    {0x3000F, "eNtfSelfDefense"},
    {0x30010, "eNtfBan"},
    {0x30012, "eNtfThreatsUntreated"},
    {0x30014, "eNtfUpdateNeedReboot"},
    {0x30015, "eNtfParCtlImportant"},
    {0x3001A, "eNtfHiddenObject"},
    {0x3001C, "eNtfProductNotAutoRun"},
    {0x30025, "eNtfIpmWarning"},
    {0x3002B, "eNtfRTPTaskOnOff"},
    {0x3002C, "eNtfPupwareImportantEvent"},
    {0x3002F, "eNtfPatchManagementImportantEvent"},
    {0x30030, "eNtfRecommendInstallVPNImportantEvent"},
    {0x30031, "eNtfRecommendUseVPNImportantEvent"},
    {0x30039, "eNtfInvalidSslCertificateImportantEvent"},
    {0x30964, "eNtfTracesIsOn"},
    {0x40000, "eNtfNotImportant"},
    {0x40001, "eNtfInfectedDisinfected"},
    {0x40004, "eNtfInfectedDeleted"},
    {0x40005, "eNtfQuarantined"},
    {0x40007, "eNtfOtherNotImportantEvents"},
    {0x40008, "eNtfUpdateComplete"},
    {0x4000A, "eNtfAttack"},
    {0x4000B, "eNtfPasswordProtected"},
    {0x4000C, "eNtfRuleTriggered"},
    {0x4000E, "eNtfProtocoller"},
    {0x40015, "eNtfParCtlNotImportant"},
    {0x40016, "eNtfAppGroupChanged"},
    {0x40017, "eNtfAppGroupChanged2Trusted"},
    {0x4001B, "eNtfBlockedBySelfDefense"},
    {0x4001D, "eNtfUpdateNotAuto"},
    {0x40020, "eNtfNewsUnread"},
    {0x40022, "eNtfSomeBasesNeedUpdate"},
    {0x40025, "eNtfIpmInfo"},
    {0x40028, "eNtfNewVersionInstallResult"},
    {0x40029, "eNtfOpenVideoCamSource"},
    {0x4002A, "eNtfConnectedToNetwork"},
    {0x4002C, "eNtfPupwareNotImportantEvent"},
    {0x4002E, "eNtfAdaptationDoneAfterOsVerChanged"},
    {0x4002F, "eNtfPatchManagementNotImportantEvent"},
    {0x40032, "eNtfCannotStartVPNNotImportantEvent"},
    {0x40033, "eNtfVPNAdaptiveScenarioBankSiteNotImportantEvent"},
    {0x40034, "eNtfVPNAdaptiveScenarioPaymentSiteNotImportantEvent"},
    {0x40035, "eNtfVPNAdaptiveScenarioOnlineShopSiteNotImportantEvent"},
    {0x40036, "eNtfVPNAdaptiveScenarioSocialNetworkNotImportantEvent"},
    {0x40037, "eNtfVPNAdaptiveScenarioCustomNotImportantEvent"},
    {0x4003B, "eNotifyParentalControlTimeZoneChangedEvent"},
    {0x4003C, "eNtfIncompatibleWebsiteExcluded"},
    {0x4003F, "eNtfSwitchedDNXSegment"},
    {0x40040, "eNtfRequestAccessNotImportant"},
    {0x40041, "eNtfTambloInstalles"},
    {0x40042, "eNtfTambloProtectedByPassword"},
    {0x40043, "eNtfConnectToRealAccountByXmpp"},
    {0x40044, "eNtfFirefoxPluginIsNotInstalled"},
    {0x40045, "eNtfChromePluginIsNotInstalled"},
};

constexpr bool IsStrictlyAscending() {
  for (size_t i = 1; i < std::size(kKindNames); ++i) {
    if (kKindNames[i - 1].kind >= kKindNames[i].kind) return false;
  }
  return true;
}
static_assert(IsStrictlyAscending());

}  // namespace

const char* NotificationKindName(uint32_t kind) noexcept {
  const auto* end = std::end(kKindNames);
  const auto* it = std::lower_bound(std::begin(kKindNames), end, kind,
                                    [](const KindName& entry, uint32_t k) { return entry.kind < k; });
  return (it != end && it->kind == kind) ? it->name : nullptr;
}

}  // namespace diagnostics_text
