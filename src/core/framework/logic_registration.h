// How logics are registered: one constant LogicRegistration record per logic
// (logic_declaration.h derives it from the logic's class), listed by its
// subsystem's registration function into a LogicList, and the inventory that
// fixes which table each record belongs to and where. RegisterLogics hands
// every record of both tables to the factory container of the running core:
// the ordinary table (mode 0, the container creates the logic on first
// demand), then the service table (mode 1, the host's service manager owns
// the logic).
//
// Records and the inventory are constant for the life of the module;
// RegisterLogics runs on the core's starting thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "runtime/iobject.h"

namespace product_platform {

class FactoryContainer;
class LogicContext;
struct ILogic;

// Allocates and constructs the logic with `context` (the logic keeps its own
// count of the context), stores it with one reference, owned by the caller,
// in *out and returns `out`. Fails only by throwing; never stores null.
using LogicCreator = ILogic** (*)(ILogic** out, LogicContext* context);

// Every list is an array of ids ended by a 0 entry; null is the empty list.
// An id appears at most once in one list.
struct LogicRegistration {
  uint32_t clsid;                        // never 0
  const uint32_t* requiredInterfaces;    // each implemented by exactly one record
  const uint32_t* optionalInterfaces;    // implemented by at most one record
  const uint32_t* exclusiveInterfaces;   // answered inside the business logic only
  const uint32_t* publishedInterfaces;   // answered by the service locator too
  const uint32_t* receivedEvents;        // the logic subscribes itself when created
  const uint32_t* subscribedEvents;      // created before the event is first fired
  const uint32_t* firedEvents;           // fired through the container's dispatchers
  LogicCreator creator;
  const char* displayName;               // null: traces use the class id
};

// Registration modes, given per table.
inline constexpr uint32_t kOrdinaryLogicMode = 0;
inline constexpr uint32_t kServiceLogicMode = 1;

}  // namespace product_platform

namespace bl_lib {

using product_platform::LogicRegistration;

enum class LogicTable : uint32_t { kOrdinary = 0, kService = 1 };

struct LogicInventoryRow {
  uint32_t clsid;
  const char* name;  // the name the logic traces under, else its class name
  LogicTable table;
  uint32_t position;  // within its table, from 0
};

inline constexpr size_t kOrdinaryLogicCount = 129;
inline constexpr size_t kServiceLogicCount = 26;

// Every logic of the product, each table in its order.
inline constexpr LogicInventoryRow kLogicInventory[kOrdinaryLogicCount + kServiceLogicCount] = {
    {0xA95147E1, "ProductSyncData", LogicTable::kOrdinary, 0},
    {0x1E08E1D0, "BlConstruction", LogicTable::kOrdinary, 1},
    {0xA9E69A6A, "ProductInformationProvider", LogicTable::kOrdinary, 2},
    {0x3C33001C, "TmEvents", LogicTable::kOrdinary, 3},
    {0x8BC626DF, "BvRemoteApiLogic", LogicTable::kOrdinary, 4},
    {0xD1048EDB, "GUIMockImpl", LogicTable::kOrdinary, 5},
    {0xF075A770, "CryptoHelperProvider", LogicTable::kOrdinary, 6},
    {0x62386EBE, "ExpandPathFieldsInSettings", LogicTable::kOrdinary, 7},
    {0x96227971, "scheduler", LogicTable::kOrdinary, 8},
    {0x0B6C9EDE, "IpmNewsNotificationLogic", LogicTable::kOrdinary, 9},
    {0xCF4DD8DE, "ProductHotfix", LogicTable::kOrdinary, 10},
    {0x04EB5997, "msi", LogicTable::kOrdinary, 11},
    {0x760D4E11, "MspWatcher", LogicTable::kOrdinary, 12},
    {0x89E69446, "PatchInstallStatisticsSender", LogicTable::kOrdinary, 13},
    {0x6E2315E1, "ResourceSavingTaskManager", LogicTable::kOrdinary, 14},
    {0xA128D98C, "RebootManager", LogicTable::kOrdinary, 15},
    {0xAE3DD5CF, "UiLoadControl", LogicTable::kOrdinary, 16},
    {0xF5876B53, "GamingMode", LogicTable::kOrdinary, 17},
    {0x4DE738A0, "uin.UserNotificationState", LogicTable::kOrdinary, 18},
    {0x953E9A5F, "NotificationSettingsResetBalloon", LogicTable::kOrdinary, 19},
    {0x84607B0F, "BalloonQueue", LogicTable::kOrdinary, 20},
    {0x0DA92DF8, "uin.UINotificationQueue", LogicTable::kOrdinary, 21},
    {0x54CEDF1F, "uin.UINotificationShowDecider", LogicTable::kOrdinary, 22},
    {0x44695E82, "uin.BusyUserNotificationDecider", LogicTable::kOrdinary, 23},
    {0xC72D9E16, "UIStateNotificationDecider", LogicTable::kOrdinary, 24},
    {0xC756B254, "UserSurvey", LogicTable::kOrdinary, 25},
    {0x567C601D, "uin.DisplayUsageWatcher", LogicTable::kOrdinary, 26},
    {0x80F2ED81, "NotificationReporter", LogicTable::kOrdinary, 27},
    {0x3C73E443, "MachineIdService", LogicTable::kOrdinary, 28},
    {0xB6C459C5, "loc", LogicTable::kOrdinary, 29},
    {0x3F5FA45A, "bl\tBalloon silent", LogicTable::kOrdinary, 30},
    {0x8CD22D89, "BasesHealthMonitor", LogicTable::kOrdinary, 31},
    {0x36F47906, "HostFileController", LogicTable::kOrdinary, 32},
    {0xB6FDD023, "NetDetectLogic", LogicTable::kOrdinary, 33},
    {0xCE747BC1, "StartupMode", LogicTable::kOrdinary, 34},
    {0x14DA9621, "CrashControl", LogicTable::kOrdinary, 35},
    {0x5E7B58BD, "UpdateState", LogicTable::kOrdinary, 36},
    {0xF8C0D26F, "FlushReportdb", LogicTable::kOrdinary, 37},
    {0x07D82481, "LocalizationShortcut", LogicTable::kOrdinary, 38},
    {0xD18CFCAA, "TraceDataDirectoryContents", LogicTable::kOrdinary, 39},
    {0x0D9520ED, "OsUpgrade", LogicTable::kOrdinary, 40},
    {0x9E1D4D85, "AlertRQ", LogicTable::kOrdinary, 41},
    {0x95CBDD42, "ModernAlertsSink", LogicTable::kOrdinary, 42},
    {0xB164E47B, "PauseTasksInHibernation", LogicTable::kOrdinary, 43},
    {0x66F5F11A, "UserActivities", LogicTable::kOrdinary, 44},
    {0xFB0F83BD, "ConnectedStandby", LogicTable::kOrdinary, 45},
    {0x5D673CCD, "ShouldShowAlertLogic", LogicTable::kOrdinary, 46},
    {0x3F7455F4, "AlertRoutingParams", LogicTable::kOrdinary, 47},
    {0x8D8FAB27, "Eula", LogicTable::kOrdinary, 48},
    {0xB9891AA7, "RestoreAfterWindowsRefresh", LogicTable::kOrdinary, 49},
    {0xE6B8592C, "ProductState", LogicTable::kOrdinary, 50},
    {0xEDDA2305, "ProductSettingsUpgrader", LogicTable::kOrdinary, 51},
    {0x417D9AF8, "IpmService", LogicTable::kOrdinary, 52},
    {0x2B62A1F4, "IpmServerRequestController", LogicTable::kOrdinary, 53},
    {0xF3145478, "IpmComponentLoader", LogicTable::kOrdinary, 54},
    {0x78FB8538, "FilteringParamsProvider", LogicTable::kOrdinary, 55},
    {0x6FAD3771, "ContentProvider", LogicTable::kOrdinary, 56},
    {0x1E462D87, "ContentVersionConverter", LogicTable::kOrdinary, 57},
    {0xC552CF97, "StaticContentHolder", LogicTable::kOrdinary, 58},
    {0x56DD3C63, "ContentUpdatesEventsHandler", LogicTable::kOrdinary, 59},
    {0xAB01A407, "VantParamResolver", LogicTable::kOrdinary, 60},
    {0x05889948, "ReportDbObjectsCacheFactory", LogicTable::kOrdinary, 61},
    {0x0D7D3938, "bl.PersistentStorage", LogicTable::kOrdinary, 62},
    {0xED49340A, "SystemInfoSaverLogic", LogicTable::kOrdinary, 63},
    {0xF843FA8E, "CostAwareNetworking", LogicTable::kOrdinary, 64},
    {0x799277EF, "UpdatableSettingsFilter", LogicTable::kOrdinary, 65},
    {0xF5DE3142, "InitModeResetter", LogicTable::kOrdinary, 66},
    {0xC28C7F89, "memman", LogicTable::kOrdinary, 67},
    {0x02457276, "CustomBuildInfo", LogicTable::kOrdinary, 68},
    {0xA4421476, "LegacyEventSinkStub", LogicTable::kOrdinary, 69},
    {0x45276F6E, "UpdateController", LogicTable::kOrdinary, 70},
    {0xD5976219, "ProductUpdate", LogicTable::kOrdinary, 71},
    {0x4DCC803F, "Agreements", LogicTable::kOrdinary, 72},
    {0xF640CF3C, "ProductUpdateNotificationsSubscriberStub", LogicTable::kOrdinary, 73},
    {0x00A61617, "ErrorReport", LogicTable::kOrdinary, 74},
    {0x6AAA9E6D, "wireless_info", LogicTable::kOrdinary, 75},
    {0xC1D19E72, "WLANConnectionStatisticsSender", LogicTable::kOrdinary, 76},
    {0x95FAAFDA, "UiSessionsProvider", LogicTable::kOrdinary, 77},
    {0x0291E65C, "ExitLogic", LogicTable::kOrdinary, 78},
    {0x8E9A921E, "ShellServiceFacade", LogicTable::kOrdinary, 79},
    {0x23A2B984, "PHandler", LogicTable::kOrdinary, 80},
    {0x7D323FEE, "ApplicationVerifierController", LogicTable::kOrdinary, 81},
    {0xA14155FC, "PrepareUninstallStatistics", LogicTable::kOrdinary, 82},
    {0xACD041B8, "MyAccountInfoProviderLogic", LogicTable::kOrdinary, 83},
    {0x87A59AF1, "VpnInstallationStatistics", LogicTable::kOrdinary, 84},
    {0x234A9567, "vpn.wifi_protection.controller", LogicTable::kOrdinary, 85},
    {0xC3C7AD7B, "vpn.wifi_protection.settings_manager", LogicTable::kOrdinary, 86},
    {0xBF3C4CF3, "HbxDeviceInfoProvider", LogicTable::kOrdinary, 87},
    {0x9D37EA75, "HbxLogic", LogicTable::kOrdinary, 88},
    {0x7577C58D, "HbxPreinstalledCredentialsProvider", LogicTable::kOrdinary, 89},
    {0xBA589F5F, "HbxPreinstalledCredentialsRegistration", LogicTable::kOrdinary, 90},
    {0x06C0BA8C, "HbxVantOtherProductRegistration", LogicTable::kOrdinary, 91},
    {0x0EA46CF0, "HbxAutomaticRegistrationNotifications", LogicTable::kOrdinary, 92},
    {0x2337B9F1, "HbxAutomaticRegistrationLogic", LogicTable::kOrdinary, 93},
    {0x28F4D2CF, "HbxConnect", LogicTable::kOrdinary, 94},
    {0xF341B1A7, "HbxStatus", LogicTable::kOrdinary, 95},
    {0xE1C2385B, "TraceWarningNotification", LogicTable::kOrdinary, 96},
    {0x59C9EE48, "VpnConnection", LogicTable::kOrdinary, 97},
    {0xBF3E2AA4, "VpnTrafficLeakPrevention", LogicTable::kOrdinary, 98},
    {0x3FA730B5, "VpnStartupConnectionLogic", LogicTable::kOrdinary, 99},
    {0x80959F11, "VpnAvailability", LogicTable::kOrdinary, 100},
    {0x22C2BCEB, "RegionsLogic", LogicTable::kOrdinary, 101},
    {0x0AB1D661, "VpnConnectionNotifications", LogicTable::kOrdinary, 102},
    {0x471DC1B9, "InternalErrorsEventDispatcher", LogicTable::kOrdinary, 103},
    {0x6EC70877, "VpnStateProvider", LogicTable::kOrdinary, 104},
    {0x5F06ED24, "MvProductDetector", LogicTable::kOrdinary, 105},
    {0x489CC02F, "MvProductController", LogicTable::kOrdinary, 106},
    {0x189E26A7, "ProductInfoProvider", LogicTable::kOrdinary, 107},
    {0x27F65B91, "UpdatableBaseLogic", LogicTable::kOrdinary, 108},
    {0xA16CA2B8, "TaskStartController", LogicTable::kOrdinary, 109},
    {0x18AC1549, "SettingsChangedByUiDispatcher", LogicTable::kOrdinary, 110},
    {0xBD518D6B, "VantIntegrationPolicy", LogicTable::kOrdinary, 111},
    {0x3F361ECF, "VantStateToNotificationConverter", LogicTable::kOrdinary, 112},
    {0x20D5DFAD, "PeriodicGCController", LogicTable::kOrdinary, 113},
    {0xCF138FA5, "PromotionNotifications", LogicTable::kOrdinary, 114},
    {0xE16988D3, "UserActivityBalloonsLogic", LogicTable::kOrdinary, 115},
    {0x6A6EA630, "ActionDecidersOnVpnConnection", LogicTable::kOrdinary, 116},
    {0xC417E14B, "XmppClientLogic", LogicTable::kOrdinary, 117},
    {0xAF7DC867, "CertificateCheckerLogic", LogicTable::kOrdinary, 118},
    {0xDBBB4153, "NonExplicitAgreementsLogic", LogicTable::kOrdinary, 119},
    {0x19A1AABE, "ShutdownBlocker", LogicTable::kOrdinary, 120},
    {0xC8F194A6, "NewDeviceInAccountNotificaiton", LogicTable::kOrdinary, 121},
    {0x18C79D60, "stat", LogicTable::kOrdinary, 122},
    {0xFE08BD04, "UpdatableUiManager", LogicTable::kOrdinary, 123},
    {0xDC8B875A, "DnxInfoProvider", LogicTable::kOrdinary, 124},
    {0xC024914A, "VantDnxAdditionalInfoProvider", LogicTable::kOrdinary, 125},
    {0x93F2F96B, "DnxCache", LogicTable::kOrdinary, 126},
    {0xFFF824B3, "DnxNetworkSettingsNotification", LogicTable::kOrdinary, 127},
    {0xBE14DF34, "SwitchedDnxSegmentNotificationsLogic", LogicTable::kOrdinary, 128},
    {0x2EF97D68, "NotificationSettingsService", LogicTable::kService, 0},
    {0x57025C2B, "ui_stat", LogicTable::kService, 1},
    {0xB6A39A02, "ipm_stat", LogicTable::kService, 2},
    {0x9F312C64, "IpmNewsProviderLogic", LogicTable::kService, 3},
    {0x26245176, "IpmUserPreferencesPersistentStorageLogic", LogicTable::kService, 4},
    {0xAD120E81, "NewsNotifications", LogicTable::kService, 5},
    {0x6DFBA59D, "RebootAfterUpdate", LogicTable::kService, 6},
    {0xFD860723, "UpdateHistory", LogicTable::kService, 7},
    {0x734FFA2C, "UiServiceLocatorRegistry", LogicTable::kService, 8},
    {0x2532A4DA, "AlertActionRequestResolverQueue", LogicTable::kService, 9},
    {0x2CE82107, "CommonRequestResolverQueue", LogicTable::kService, 10},
    {0x215A12B3, "ComponentsUpdater", LogicTable::kService, 11},
    {0x5006D783, "UpdaterIdentity", LogicTable::kService, 12},
    {0x061AD947, "VpnBundleSettingsProvider", LogicTable::kService, 13},
    {0xF54C7DA0, "ProxyProvider", LogicTable::kService, 14},
    {0xAF1A3D5F, "FeatureUsageStatistics", LogicTable::kService, 15},
    {0x6335C03E, "QrCodeRequesterImpl", LogicTable::kService, 16},
    {0x84F1C407, "PersistentStorage", LogicTable::kService, 17},
    {0xA1D03B45, "ErrorReportingLogic", LogicTable::kService, 18},
    {0x288A7440, "AutoUpdate", LogicTable::kService, 19},
    {0x45671882, "VpnClientLogic", LogicTable::kService, 20},
    {0x42186B48, "VpnSettingsStatistics", LogicTable::kService, 21},
    {0x2CD5E449, "HbxFacadeLogic", LogicTable::kService, 22},
    {0xF84A914C, "AccessPointAuthorizer", LogicTable::kService, 23},
    {0x2CD0E157, "SettingsControlFacade", LogicTable::kService, 24},
    {0xEE33C482, "DNXMonitorLogic", LogicTable::kService, 25},
};

// The row of a class id, or null.
const LogicInventoryRow* FindInventoryRow(uint32_t clsid) noexcept;

struct RegistrationTables {
  std::span<const LogicRegistration* const> ordinary;
  std::span<const LogicRegistration* const> service;
};

// The records a subsystem's RegisterLogics lists, in the order added. Each
// subsystem has one such function; the product calls all of them and a test
// lists only the logics it needs.
class LogicList {
 public:
  void Add(const LogicRegistration& record) { m_records.push_back(&record); }
  std::span<const LogicRegistration* const> records() const noexcept { return m_records; }

 private:
  std::vector<const LogicRegistration*> m_records;
};

// The listed records that the inventory names, each table in inventory
// order (the spans point into *ordinary and *service).
RegistrationTables BuildTables(const LogicList& list, std::vector<const LogicRegistration*>* ordinary,
                               std::vector<const LogicRegistration*>* service);

// Where RegisterLogics finds the factory container: bound by the core while
// it runs (tests bind their own). Null, or a source that gives none, means
// there is no container.
using ContainerSource = std::shared_ptr<product_platform::FactoryContainer> (*)();
void SetContainerSource(ContainerSource source) noexcept;
std::shared_ptr<product_platform::FactoryContainer> GetContainer();

// Registers every record of `tables` with the container: the ordinary table
// with mode 0, then the service table with mode 1, each in table order; then
// drops the container. A refusal passes to the caller, the records before it
// staying registered. Without a container it throws ProductStopping.
void RegisterLogics(const RegistrationTables& tables);

}  // namespace bl_lib
