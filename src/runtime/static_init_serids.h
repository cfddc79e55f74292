// The serialization ids of every structure type the module publishes, by
// the subsystem that uses it. Each subsystem publishes its descriptors with
// these ids; two different types are named CommonInfo, so each of those lives
// in its subsystem's namespace.
#pragma once

#include "runtime/ser_descriptor.h"

namespace oru::serids {

using types::serid_t;

// component runtime
inline constexpr serid_t kFileInfo = 0x224BC44F;
inline constexpr serid_t kFeatureUsageStatisticsSettings = 0x222DCFDD;
inline constexpr serid_t kFeatureUsageSettingsItem = 0xB962961B;
inline constexpr serid_t kFeatureUsageStatisticsActions = 0xBA8F5D94;

// business-logic core
inline constexpr serid_t kUserAdditionalData = 0x52519C10;

// agreements
inline constexpr serid_t kAgreementAcceptanceStatistic = 0x1413AB69;
inline constexpr serid_t kAdditionalInfo = 0x918BBD37;
inline constexpr serid_t kStatisticsHistory = 0x83E4ACCF;
inline constexpr serid_t kAgreement = 0xA6290332;
inline constexpr serid_t kAgreementsInfo = 0x343A0E7F;
inline constexpr serid_t kStatisticsHistoryRecord = 0x739F37E7;

// security components
inline constexpr serid_t kTokenSensitiveData = 0x39F49CA9;
inline constexpr serid_t kDnxNotificationDataList = 0x3BCA5781;
inline constexpr serid_t kHolderPolicyValue = 0x9B3E2A51;
inline constexpr serid_t kHolderVectorPolicyValue = 0x9B3E2A52;

// Wi-Fi protection and network
inline constexpr serid_t kAdaptiveScenarioStatistics = 0x6AE0AB8C;
inline constexpr serid_t kSettingsStatistics = 0x369F1306;
inline constexpr serid_t kWiFiStatistics = 0xD71AB188;
inline constexpr serid_t kWiFiStatisticsBase = 0x246DE600;
inline constexpr serid_t kWiFiDescriptor = 0x365B4CA8;
inline constexpr serid_t kNetworkConfig = 0x8B104228;
inline constexpr serid_t kIpv4NetworkConfig = 0xB58548D8;
inline constexpr serid_t kIpv6NetworkConfig = 0x54EB8C75;

// edition integration
inline constexpr serid_t kRestorableSettings = 0xA74AC37F;

// account portal
inline constexpr serid_t kUsedAutoRegistrationCredentialsList = 0x644899BB;
inline constexpr serid_t kUsedAutoRegistrationCredentials = 0xBAAA49B7;

// in-product messaging
inline constexpr serid_t kAgreements = 0x622A2C22;
inline constexpr serid_t kAgreementFact = 0xB15ACD43;
inline constexpr serid_t kOs = 0x00D3C2F5;
inline constexpr serid_t kBrowserInfo = 0xC005706F;
inline constexpr serid_t kVersion = 0xC88CCA80;
inline constexpr serid_t kApplicationVersion = 0x93ECA74D;
inline constexpr serid_t kOsVersion = 0x7CFF2EA4;
inline constexpr serid_t kContentRead = 0xD6588747;
inline constexpr serid_t kApplicationButton = 0x25BEE0F2;
inline constexpr serid_t kIpmNewsUserMarksData = 0x486B31F3;
inline constexpr serid_t kMarkedIpmContentList = 0x3D80C09E;
inline constexpr serid_t kIpmNewsAllMarksData = 0x6C543211;
inline constexpr serid_t kMarkedIpmContent = 0xF53CCFBE;

// statistics
inline constexpr serid_t kFeatureUsageStatistics = 0x4449545B;
inline constexpr serid_t kUninstallEvent = 0x914BC16A;
inline constexpr serid_t kInstallEventBase = 0x3FCA3403;
inline constexpr serid_t kVpnNodeStageInfo = 0xA33E9A6D;
inline constexpr serid_t kPingStatistics = 0x39330A44;
inline constexpr serid_t kAdaptiveAction = 0x738ED8D2;
inline constexpr serid_t kWiFiAction = 0xF7339CCB;
inline constexpr serid_t kUrlAction = 0x92D8B6DF;
inline constexpr serid_t kQptHardwareId = 0x224BA655;
inline constexpr serid_t kQptUserId = 0xEE96BDD1;
inline constexpr serid_t kAcceptanceFact = 0xB9ED0449;
inline constexpr serid_t kProductStatisticInfo = 0x0490077B;
inline constexpr serid_t kOsStatisticInfo = 0xBD8F6221;
inline constexpr serid_t kModuleInfoParsed = 0x776A3E46;
inline constexpr serid_t kGuidWrapper = 0xCA896B41;
inline constexpr serid_t kModuleVersionNumber = 0xD9147425;
inline constexpr serid_t kNotificationEvent = 0xC22F4E5B;
inline constexpr serid_t kNotificationStatistics = 0x5EE8D257;
inline constexpr serid_t kSettingsChangedEvent = 0xCB2F1316;
inline constexpr serid_t kSettingsChangedStatistics = 0x162E2299;
inline constexpr serid_t kAlertEvent = 0xCBC77B87;
inline constexpr serid_t kAlertStatistics = 0xA32B72CD;
inline constexpr serid_t kClickEvent = 0xABB499C1;
inline constexpr serid_t kClickEventStatistics = 0x4BD546C1;
inline constexpr serid_t kPageEvent = 0x7E79E0EA;
inline constexpr serid_t kPageViewStatistics = 0x6FA09683;
namespace statistics {
inline constexpr serid_t kCommonInfo = 0x8D6DC852;
}  // namespace statistics
inline constexpr serid_t kDateTime = 0x1A91EF8C;
inline constexpr serid_t kCommonHeader = 0x26B69AC2;
inline constexpr serid_t kVerdictInfo = 0x7359C185;  // verdict_info_t
inline constexpr serid_t kDnxPdmDetectInfo = 0x502008A8;
inline constexpr serid_t kDnxWavDetectInfo = 0x38273A6F;
inline constexpr serid_t kDnxMavDetectInfo = 0xB67FFA93;
inline constexpr serid_t kDnxOdsDetectInfo = 0x3FD7948A;
inline constexpr serid_t kDnxOasDetectInfo = 0xA774E39A;
inline constexpr serid_t kProductErrorInfo = 0x3F4BC120;
inline constexpr serid_t kProductDumpInfo = 0x43BD1E8B;
inline constexpr serid_t kUserUrlChange = 0xD02EEC5E;
inline constexpr serid_t kDnxNotificationData = 0xD2FF9AC3;
inline constexpr serid_t kPasswordEvent = 0x664C7D47;
inline constexpr serid_t kSafeBrowserLaunch = 0x43DEF103;

// updates
inline constexpr serid_t kPatchInstallStatistics = 0xD387767F;
inline constexpr serid_t kDumpInfo = 0xC5E04B3F;
inline constexpr serid_t kHttpsError = 0x12A116BB;
inline constexpr serid_t kCertVerificationError = 0x2384BF7E;
inline constexpr serid_t kCertRevocationCheckError = 0xC8DD3A1B;
inline constexpr serid_t kCertificateChainInfo = 0x20ED9962;
inline constexpr serid_t kRequestInfo = 0x84C71FC2;
inline constexpr serid_t kErrorInfo = 0xF3C1EBE0;
inline constexpr serid_t kCertificateInfo = 0x195FF614;
namespace updates {
inline constexpr serid_t kCommonInfo = 0xE3FEC83F;
}  // namespace updates
inline constexpr serid_t kUiUpdateState = 0x379D95DE;
inline constexpr serid_t kIndexEntry = 0x2AE6B9B8;
inline constexpr serid_t kUpdateIndex = 0x22188B1B;

// product update
inline constexpr serid_t kTfuUpdatableConfig = 0x72E3B7CD;
inline constexpr serid_t kCampaign = 0x50AC86C8;
inline constexpr serid_t kFilter = 0x1FB836C7;
inline constexpr serid_t kProductUpdateEvent = 0x701E6B9A;

// device modes
inline constexpr serid_t kGamingModeLastTaskRunLog = 0x991124B2;
inline constexpr serid_t kGamingModeLastTaskRun = 0xC43DC68E;
inline constexpr serid_t kBusyUserNotificationStatistics = 0x7687EE15;
inline constexpr serid_t kBusyUserForegroundApplication = 0xF62A302E;
inline constexpr serid_t kBusyUserDetectedActivity = 0x5EBF7B7E;

// All of them, in the order above.
inline constexpr serid_t kAll[] = {
    kFileInfo, kFeatureUsageStatisticsSettings, kFeatureUsageSettingsItem, kFeatureUsageStatisticsActions,
    kUserAdditionalData, kAgreementAcceptanceStatistic, kAdditionalInfo, kStatisticsHistory, kAgreement,
    kAgreementsInfo, kStatisticsHistoryRecord, kTokenSensitiveData, kDnxNotificationDataList,
    kAdaptiveScenarioStatistics, kSettingsStatistics, kWiFiStatistics, kWiFiStatisticsBase, kWiFiDescriptor,
    kNetworkConfig, kIpv4NetworkConfig, kIpv6NetworkConfig, kRestorableSettings,
    kUsedAutoRegistrationCredentialsList, kUsedAutoRegistrationCredentials, kAgreements, kAgreementFact, kOs,
    kBrowserInfo, kVersion, kApplicationVersion, kOsVersion, kContentRead, kApplicationButton,
    kIpmNewsUserMarksData, kMarkedIpmContentList, kIpmNewsAllMarksData, kMarkedIpmContent,
    kFeatureUsageStatistics, kUninstallEvent, kInstallEventBase, kVpnNodeStageInfo, kPingStatistics,
    kAdaptiveAction, kWiFiAction, kUrlAction, kQptHardwareId, kQptUserId, kAcceptanceFact,
    kProductStatisticInfo, kOsStatisticInfo, kModuleInfoParsed, kGuidWrapper, kModuleVersionNumber,
    kNotificationEvent, kNotificationStatistics, kSettingsChangedEvent, kSettingsChangedStatistics,
    kAlertEvent, kAlertStatistics, kClickEvent, kClickEventStatistics, kPageEvent, kPageViewStatistics,
    statistics::kCommonInfo, kDateTime, kCommonHeader, kVerdictInfo, kDnxPdmDetectInfo, kDnxWavDetectInfo,
    kDnxMavDetectInfo, kDnxOdsDetectInfo, kDnxOasDetectInfo, kProductErrorInfo, kProductDumpInfo,
    kUserUrlChange, kDnxNotificationData, kPasswordEvent, kSafeBrowserLaunch, kPatchInstallStatistics,
    kDumpInfo, kHttpsError, kCertVerificationError, kCertRevocationCheckError, kCertificateChainInfo,
    kRequestInfo, kErrorInfo, kCertificateInfo, updates::kCommonInfo, kUiUpdateState, kIndexEntry,
    kUpdateIndex, kTfuUpdatableConfig, kCampaign, kFilter, kProductUpdateEvent, kGamingModeLastTaskRunLog,
    kGamingModeLastTaskRun, kBusyUserNotificationStatistics, kBusyUserForegroundApplication,
    kBusyUserDetectedActivity,
};
static_assert(sizeof(kAll) / sizeof(kAll[0]) == 100);

}  // namespace oru::serids
