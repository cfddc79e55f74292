// What the product's registration tables must hold: every logic of the
// product with its table and its place there, and the logics that are known
// but not started in the product, each with why. The production tables are
// checked against this list, and the fixed class ids of the module's
// dispatch against the second one.
#pragma once

#include <cstdint>

namespace product_inventory {

struct InventoryEntry {
  uint32_t clsid;
  bool service;       // the service table, else the ordinary one
  uint32_t position;  // within its table, from 0
};

// Both tables, each in its order: 129 ordinary logics, then 26 service logics.
inline constexpr InventoryEntry kInventory[] = {
    {0xA95147E1, false, 0},  // ProductSyncData
    {0x1E08E1D0, false, 1},  // BlConstruction
    {0xA9E69A6A, false, 2},  // ProductInformationProvider
    {0x3C33001C, false, 3},  // TmEvents
    {0x8BC626DF, false, 4},  // BvRemoteApiLogic
    {0xD1048EDB, false, 5},  // GUIMockImpl
    {0xF075A770, false, 6},  // CryptoHelperProvider
    {0x62386EBE, false, 7},  // ExpandPathFieldsInSettings
    {0x96227971, false, 8},  // scheduler
    {0x0B6C9EDE, false, 9},  // IpmNewsNotificationLogic
    {0xCF4DD8DE, false, 10},  // ProductHotfix
    {0x04EB5997, false, 11},  // msi
    {0x760D4E11, false, 12},  // MspWatcher
    {0x89E69446, false, 13},  // PatchInstallStatisticsSender
    {0x6E2315E1, false, 14},  // ResourceSavingTaskManager
    {0xA128D98C, false, 15},  // RebootManager
    {0xAE3DD5CF, false, 16},  // UiLoadControl
    {0xF5876B53, false, 17},  // GamingMode
    {0x4DE738A0, false, 18},  // uin.UserNotificationState
    {0x953E9A5F, false, 19},  // NotificationSettingsResetBalloon
    {0x84607B0F, false, 20},  // BalloonQueue
    {0x0DA92DF8, false, 21},  // uin.UINotificationQueue
    {0x54CEDF1F, false, 22},  // uin.UINotificationShowDecider
    {0x44695E82, false, 23},  // uin.BusyUserNotificationDecider
    {0xC72D9E16, false, 24},  // UIStateNotificationDecider
    {0xC756B254, false, 25},  // UserSurvey
    {0x567C601D, false, 26},  // uin.DisplayUsageWatcher
    {0x80F2ED81, false, 27},  // NotificationReporter
    {0x3C73E443, false, 28},  // MachineIdService
    {0xB6C459C5, false, 29},  // loc
    {0x3F5FA45A, false, 30},  // bl Balloon silent
    {0x8CD22D89, false, 31},  // BasesHealthMonitor
    {0x36F47906, false, 32},  // HostFileController
    {0xB6FDD023, false, 33},  // NetDetectLogic
    {0xCE747BC1, false, 34},  // StartupMode
    {0x14DA9621, false, 35},  // CrashControl
    {0x5E7B58BD, false, 36},  // UpdateState
    {0xF8C0D26F, false, 37},  // FlushReportdb
    {0x07D82481, false, 38},  // LocalizationShortcut
    {0xD18CFCAA, false, 39},  // TraceDataDirectoryContents
    {0x0D9520ED, false, 40},  // OsUpgrade
    {0x9E1D4D85, false, 41},  // AlertRQ
    {0x95CBDD42, false, 42},  // ModernAlertsSink
    {0xB164E47B, false, 43},  // PauseTasksInHibernation
    {0x66F5F11A, false, 44},  // UserActivities
    {0xFB0F83BD, false, 45},  // ConnectedStandby
    {0x5D673CCD, false, 46},  // ShouldShowAlertLogic
    {0x3F7455F4, false, 47},  // AlertRoutingParams
    {0x8D8FAB27, false, 48},  // Eula
    {0xB9891AA7, false, 49},  // RestoreAfterWindowsRefresh
    {0xE6B8592C, false, 50},  // ProductState
    {0xEDDA2305, false, 51},  // ProductSettingsUpgrader
    {0x417D9AF8, false, 52},  // IpmService
    {0x2B62A1F4, false, 53},  // IpmServerRequestController
    {0xF3145478, false, 54},  // IpmComponentLoader
    {0x78FB8538, false, 55},  // FilteringParamsProvider
    {0x6FAD3771, false, 56},  // ContentProvider
    {0x1E462D87, false, 57},  // ContentVersionConverter
    {0xC552CF97, false, 58},  // StaticContentHolder
    {0x56DD3C63, false, 59},  // ContentUpdatesEventsHandler
    {0xAB01A407, false, 60},  // VantParamResolver
    {0x05889948, false, 61},  // ReportDbObjectsCacheFactory
    {0x0D7D3938, false, 62},  // bl.PersistentStorage
    {0xED49340A, false, 63},  // SystemInfoSaverLogic
    {0xF843FA8E, false, 64},  // CostAwareNetworking
    {0x799277EF, false, 65},  // UpdatableSettingsFilter
    {0xF5DE3142, false, 66},  // InitModeResetter
    {0xC28C7F89, false, 67},  // memman
    {0x02457276, false, 68},  // CustomBuildInfo
    {0xA4421476, false, 69},  // LegacyEventSinkStub
    {0x45276F6E, false, 70},  // UpdateController
    {0xD5976219, false, 71},  // ProductUpdate
    {0x4DCC803F, false, 72},  // Agreements
    {0xF640CF3C, false, 73},  // ProductUpdateNotificationsSubscriberStub
    {0x00A61617, false, 74},  // ErrorReport
    {0x6AAA9E6D, false, 75},  // wireless_info
    {0xC1D19E72, false, 76},  // WLANConnectionStatisticsSender
    {0x95FAAFDA, false, 77},  // UiSessionsProvider
    {0x0291E65C, false, 78},  // ExitLogic
    {0x8E9A921E, false, 79},  // ShellServiceFacade
    {0x23A2B984, false, 80},  // PHandler
    {0x7D323FEE, false, 81},  // ApplicationVerifierController
    {0xA14155FC, false, 82},  // PrepareUninstallStatistics
    {0xACD041B8, false, 83},  // MyAccountInfoProviderLogic
    {0x87A59AF1, false, 84},  // VpnInstallationStatistics
    {0x234A9567, false, 85},  // vpn.wifi_protection.controller
    {0xC3C7AD7B, false, 86},  // vpn.wifi_protection.settings_manager
    {0xBF3C4CF3, false, 87},  // HbxDeviceInfoProvider
    {0x9D37EA75, false, 88},  // HbxLogic
    {0x7577C58D, false, 89},  // HbxPreinstalledCredentialsProvider
    {0xBA589F5F, false, 90},  // HbxPreinstalledCredentialsRegistration
    {0x06C0BA8C, false, 91},  // HbxVantOtherProductRegistration
    {0x0EA46CF0, false, 92},  // HbxAutomaticRegistrationNotifications
    {0x2337B9F1, false, 93},  // HbxAutomaticRegistrationLogic
    {0x28F4D2CF, false, 94},  // HbxConnect
    {0xF341B1A7, false, 95},  // HbxStatus
    {0xE1C2385B, false, 96},  // TraceWarningNotification
    {0x59C9EE48, false, 97},  // VpnConnection
    {0xBF3E2AA4, false, 98},  // VpnTrafficLeakPrevention
    {0x3FA730B5, false, 99},  // VpnStartupConnectionLogic
    {0x80959F11, false, 100},  // VpnAvailability
    {0x22C2BCEB, false, 101},  // RegionsLogic
    {0x0AB1D661, false, 102},  // VpnConnectionNotifications
    {0x471DC1B9, false, 103},  // InternalErrorsEventDispatcher
    {0x6EC70877, false, 104},  // VpnStateProvider
    {0x5F06ED24, false, 105},  // MvProductDetector
    {0x489CC02F, false, 106},  // MvProductController
    {0x189E26A7, false, 107},  // ProductInfoProvider
    {0x27F65B91, false, 108},  // UpdatableBaseLogic
    {0xA16CA2B8, false, 109},  // TaskStartController
    {0x18AC1549, false, 110},  // SettingsChangedByUiDispatcher
    {0xBD518D6B, false, 111},  // VantIntegrationPolicy
    {0x3F361ECF, false, 112},  // VantStateToNotificationConverter
    {0x20D5DFAD, false, 113},  // PeriodicGCController
    {0xCF138FA5, false, 114},  // PromotionNotifications
    {0xE16988D3, false, 115},  // UserActivityBalloonsLogic
    {0x6A6EA630, false, 116},  // ActionDecidersOnVpnConnection
    {0xC417E14B, false, 117},  // XmppClientLogic
    {0xAF7DC867, false, 118},  // CertificateCheckerLogic
    {0xDBBB4153, false, 119},  // NonExplicitAgreementsLogic
    {0x19A1AABE, false, 120},  // ShutdownBlocker
    {0xC8F194A6, false, 121},  // NewDeviceInAccountNotificaiton
    {0x18C79D60, false, 122},  // stat
    {0xFE08BD04, false, 123},  // UpdatableUiManager
    {0xDC8B875A, false, 124},  // DnxInfoProvider
    {0xC024914A, false, 125},  // VantDnxAdditionalInfoProvider
    {0x93F2F96B, false, 126},  // DnxCache
    {0xFFF824B3, false, 127},  // DnxNetworkSettingsNotification
    {0xBE14DF34, false, 128},  // SwitchedDnxSegmentNotificationsLogic
    {0x2EF97D68, true, 0},  // NotificationSettingsService
    {0x57025C2B, true, 1},  // ui_stat
    {0xB6A39A02, true, 2},  // ipm_stat
    {0x9F312C64, true, 3},  // IpmNewsProviderLogic
    {0x26245176, true, 4},  // IpmUserPreferencesPersistentStorageLogic
    {0xAD120E81, true, 5},  // NewsNotifications
    {0x6DFBA59D, true, 6},  // RebootAfterUpdate
    {0xFD860723, true, 7},  // UpdateHistory
    {0x734FFA2C, true, 8},  // UiServiceLocatorRegistry
    {0x2532A4DA, true, 9},  // AlertActionRequestResolverQueue
    {0x2CE82107, true, 10},  // AlertActionRequestResolverQueue
    {0x215A12B3, true, 11},  // ComponentsUpdater
    {0x5006D783, true, 12},  // UpdaterIdentity
    {0x061AD947, true, 13},  // VpnBundleSettingsProvider
    {0xF54C7DA0, true, 14},  // ProxyProvider
    {0xAF1A3D5F, true, 15},  // FeatureUsageStatistics
    {0x6335C03E, true, 16},  // QrCodeRequesterImpl
    {0x84F1C407, true, 17},  // PersistentStorage
    {0xA1D03B45, true, 18},  // ErrorReportingLogic
    {0x288A7440, true, 19},  // AutoUpdate
    {0x45671882, true, 20},  // VpnClientLogic
    {0x42186B48, true, 21},  // VpnSettingsStatistics
    {0x2CD5E449, true, 22},  // HbxFacadeLogic
    {0xF84A914C, true, 23},  // AccessPointAuthorizer
    {0x2CD0E157, true, 24},  // SettingsControlFacade
    {0xEE33C482, true, 25},  // DNXMonitorLogic
};

// A logic of the inventory that the production tables leave out. `record`
// names its registration variable when the logic is built, else null.
struct KeptOut {
  uint32_t clsid;
  const char* record;
  const char* reason;
};

inline constexpr KeptOut kKeptOut[] = {
    {0xC72D9E16, nullptr, "only the decider interface it gives is described, not the logic"},
};

// Every fixed class id the module's dispatch answers with a factory of its
// own, before it asks the business-logic core.
inline constexpr uint32_t kFixedClassIds[] = {
    // compared one by one
    0xD914CF65, 0x065F0EE7, 0xC21C60BF, 0xEA9D1E4A, 0x43E5B0FF, 0x28150FCA, 0x2C18C5D5, 0xF23D002D, 0x2A3EBE7B,
    0x03B5FAFC,
    // the agreements' own
    0x363CDEE0, 0xF65AF14B, 0xD02D11A3, 0x98010B85,
    // the service status waiter, the password generator
    0x16D536AB, 0x6C372E36,
    // the performance monitor's and the registry monitor's
    0x7A664AAD, 0xA2BB1CC6, 0xE3FDC1B8, 0x50B9368F, 0xD104FDCD, 0x1507DFC0, 0xB2E15AB8, 0xADB8AF51,
    // the remote clients, the report facades
    0xBDD5F0E1, 0xFD00DB5B, 0xC6F4FB25,
    // secure desktop, crypto, facades, authentication, certificates, debug info
    0x155FAF48, 0xCB314CFD, 0xA7732143, 0x680161A1, 0xBDA671CD, 0x61E1AFD0, 0x33F2EECD, 0x3B557A59, 0x566CBD6C,
    0x81EFC0E8, 0x5577D02A, 0x59E3BD85,
};

}  // namespace product_inventory
