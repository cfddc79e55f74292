// The fixed trace vocabulary of the product-update logic: state names, the
// type names of the events its main machine takes, and each message's
// literal pieces with its level. Pieces ending in a blank or ": " are
// followed by a value; a value is a flag (0 or 1), a decimal number, a hex
// code ("0x" and eight digits), a text, a state name or a time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace bl::product_update::vocabulary {

inline constexpr std::array<std::string_view, 15> kMainStateNames = {
    "WaitForNewVersion",       "WaitFirstNtfSchedule", "WaitRemindLaterSchedule", "DownloadDistrSilent",
    "ShowNewVersion",          "WaitSilentInstRes",    "Disabled",                "WaitReloadDistrSchedule",
    "WaitInteractInstRes",     "Stage1Finished",       "Stage1Failed",            "WaitConflictTasks",
    "WaitStartInstall",        "WaitStartDownload",    "Stopped"};

inline constexpr std::array<std::string_view, 3> kInitStateNames = {"NotInitialized", "Initializing", "Initialized"};

// "" for an index outside the machine.
constexpr std::string_view MainStateName(uint32_t state) {
  return state < kMainStateNames.size() ? kMainStateNames[state] : std::string_view();
}
constexpr std::string_view InitStateName(uint32_t state) {
  return state < kInitStateNames.size() ? kInitStateNames[state] : std::string_view();
}

// The events of the main machine, in the order the logic declares them.
enum class EventType : uint32_t {
  SilentBalloonMode,
  UpdaterFinished,
  InstallAllowed,
  TracesEnabled,
  ProblemListUpdBtn,
  NewVerScreenUpdBtn,
  RemindMeLater,
  InstallationLogs,
  DownloadFinished,
  PaidNetwork,
  InstallFinished,
  SettingsChanged,
  NtfSchedule,
  VerCheck,
  UpdaterTryStart,
  MigrationTryStart,
};

// Fixed texts, the same on every platform whatever its own type names read.
inline constexpr std::array<std::string_view, 16> kEventTypeNames = {
    "struct bl::product_update::ProductUpdate::Event::SilentBalloonMode",
    "struct bl::product_update::ProductUpdate::Event::UpdaterFinished",
    "struct bl::product_update::ProductUpdate::Event::InstallAllowed",
    "struct bl::product_update::ProductUpdate::Event::TracesEnabled",
    "struct bl::product_update::ProductUpdate::Event::ProblemListUpdBtn",
    "struct bl::product_update::ProductUpdate::Event::NewVerScreenUpdBtn",
    "struct bl::product_update::ProductUpdate::Event::RemindMeLater",
    "struct bl::product_update::ProductUpdate::Event::InstallationLogs",
    "struct bl::product_update::ProductUpdate::Event::DownloadFinished",
    "struct bl::product_update::ProductUpdate::Event::PaidNetwork",
    "struct bl::product_update::ProductUpdate::Event::InstallFinished",
    "struct bl::product_update::ProductUpdate::Event::SettingsChanged",
    "struct bl::product_update::ProductUpdate::Event::NtfSchedule",
    "struct bl::product_update::VerCheckEvent",
    "class std::shared_ptr<struct bl::product_update::ProductUpdate::UpdaterTryStartData>",
    "class std::shared_ptr<struct bl::product_update::ProductUpdate::MigrationTryStartData>",
};

constexpr std::string_view EventTypeName(EventType type) { return kEventTypeNames[static_cast<uint32_t>(type)]; }

// One message: its first literal piece (and the later ones, where it has
// them, as separate constants) and its level.
struct Message {
  std::string_view text;
  uint32_t level;
};

// Which tracer writes a message: the logic's own (its name in brackets behind
// the component tag, "bl\t[ProductUpdate]\t" in front of every message), the
// module's, or the one the logic gives its user-interface statistics member
// (the logic's own, so its lines read alike).
enum class Channel { Logic, Module, Member };

struct RoutedMessage {
  std::string_view text;
  uint32_t level;
  Channel channel;
};

// Configuration component.
inline constexpr Message kLoadComponentData{"Load component data", 700};
inline constexpr Message kLoaded{"Loaded", 700};
inline constexpr Message kApplyComponentData{"Apply component data. isDataFromUpdater: ", 700};
inline constexpr Message kImportCfgSubscriptionNotFound{"Import cfg subscription not found", 700};
inline constexpr Message kConditionsExtensionNotFound{"Conditions extension not found", 700};
inline constexpr Message kSettingsUpgradeNotificationsNotFound{"Settings upgrade notifications not found", 700};

// State machines.
inline constexpr Message kInitTransition{"Init state machine transition ", 700};
inline constexpr Message kMainTransition{"Main state machine transition ", 700};
inline constexpr std::string_view kTransitionArrow = " -> ";
inline constexpr Message kStateSetTo{"state set to ", 700};
inline constexpr Message kEvent{"Event: ", 700};
inline constexpr Message kWaitProblemListUpdBtn{"Wait for ProblemListUpdBtn event processing", 700};
inline constexpr Message kWaitMigrationTryStart{"Wait for MigrationTryStart event processing", 700};
inline constexpr Message kCanStartMigration{"Can start migration: ", 700};
inline constexpr Message kWaitUpdaterTryStart{"Wait for UpdaterTryStart event processing", 700};
inline constexpr Message kCanStartUpdater{"Can start updater: ", 700};
inline constexpr Message kRetryCountIsZero{"Retry count is 0", 700};
inline constexpr Message kTracesEnabled{"Traces enabled", 700};
inline constexpr Message kInitializeDone{"Initialize done", 700};
inline constexpr Message kOnStartup{"On startup, was startup: ", 700};
inline constexpr Message kOnNewSubscriber{"On new subscriber, has subscr: ", 700};
inline constexpr Message kOnContentUpdated{"OnContentUpdated", 700};
inline constexpr Message kOnImportPostponedCfgFinished{"OnImportPostponedCfgFinished", 700};
inline constexpr Message kStartInstallAllowed{"Start install allowed: ", 700};
inline constexpr Message kOnDownloadDistributiveFinished{"OnDownloadDistributiveFinished, result: ", 700};

// New version and content.
inline constexpr Message kLoadTestXmlResult{"LoadTestXml result: ", 700};
inline constexpr std::string_view kLoadTestXmlContentId = ", contentId: ";
inline constexpr std::string_view kLoadTestXmlUrl = ", url: ";
inline constexpr Message kNoContent{"no content", 700};
inline constexpr Message kFailedToGetContent{"Failed to get content, err: ", 300};
inline constexpr Message kUsingRealIpm{"Using real IPM", 700};
inline constexpr Message kNewVersionIsEmpty{"New version is empty", 700};
inline constexpr Message kCheckingVersion{"Checking version ", 700};
inline constexpr std::string_view kCheckingVersionLess = " < ";
inline constexpr Message kNewVersionNotGreater{"New version not greater, ignoring content ", 300};
inline constexpr Message kSameContentId{"New version has same content id: '", 700};
inline constexpr std::string_view kSameContentIdSource = "', source: ";
inline constexpr Message kContentAddedReplaced{"Content added/replaced", 700};
inline constexpr Message kContentId{"Content id: ", 700};
inline constexpr std::string_view kContentSourceField = ", ContentSource: ";
inline constexpr Message kContentRemoved{"Content removed, reason: ", 700};
inline constexpr Message kUpgradedFromProductVersion{"UpgradedFromProductVersion: ", 700};
inline constexpr Message kPrevVersionMajor{"PrevVersionMajor: ", 700};

// Preconditions and environment.
inline constexpr Message kCheckFreeSpaceFailed{"Check free space failed, res: ", 300};
inline constexpr Message kHasFree{"Has free ", 700};
inline constexpr std::string_view kHasFreeBytes = " bytes: ";
inline constexpr Message kBatteryFlags{"Battery flags: ", 700};
inline constexpr std::string_view kBatteryIsLow = ", is low: ";
inline constexpr Message kFailedToGetBatteryFlags{"Failed to get battery flags: ", 700};
inline constexpr Message kWindowsRebootPending{"Windows reboot pending: ", 700};
inline constexpr std::string_view kShouldWait = ", should wait: ";
inline constexpr Message kRebootScheduled{"Reboot scheduled: ", 700};
inline constexpr Message kSchedule{"Schedule ", 700};
inline constexpr std::string_view kScheduleExists = " exists: ";
inline constexpr Message kLoadBalance{"load balance: ", 700};
inline constexpr std::string_view kShiftDays = ", calculated shift days: ";
inline constexpr Message kFirstStartTime{"First start time: ", 700};
inline constexpr std::string_view kFirstNtfTime = ", first ntf time: ";
inline constexpr Message kShiftedDueToFirstStart{"Shifted due to first start time, new time: ", 700};
inline constexpr Message kUpdaterScheduleMode{"Updater schedule mode: ", 700};
inline constexpr std::string_view kUpdaterScheduleType = ", type: ";
inline constexpr Message kSkipBasesUpdateAfterTfu{"Skip run bases update after tfu because of updater scheduler mode", 700};
inline constexpr Message kTracingEnabled{"Tracing enabled: ", 700};

// Setup and installation.
inline constexpr Message kSetupPath{"path: ", 700};
inline constexpr std::string_view kSetupParams = ", params: ";
inline constexpr Message kSetupPid{"Setup pid: ", 700};
inline constexpr Message kFailedToOpenProcess{"Failed to open process pid ", 300};
inline constexpr Message kProcessFinished{"Process finished, pid: ", 700};
inline constexpr Message kStopEvent{"Stop event", 700};
inline constexpr Message kFailedToBlockShutdown{"Failed to block shutdown", 300};
inline constexpr Message kGetLastUpdateResult{"GetLastUpdateResult, err cat: ", 700};
inline constexpr std::string_view kLastUpdateTime = ", time: ";
inline constexpr Message kErrCat{"Err cat: ", 700};
inline constexpr std::string_view kErrCode = ", err code: ";
inline constexpr std::string_view kWasSilent = ", was silent: ";
inline constexpr std::string_view kIsRetriable = ", is retriable: ";
inline constexpr std::string_view kIsAgreementWizard = ", is agreement wizard: ";
inline constexpr Message kUnknownErrorCategory{"Unknown setup::ErrorCategory: ", 300};
inline constexpr Message kShowBalloon{"Show balloon, id: ", 700};
inline constexpr uint32_t kFailedInstallationBalloonId = 262184;
inline constexpr std::string_view kBalloonErrCat = ", err cat: ";
inline constexpr Message kRemovedDistr{"Removed distr, path: ", 700};
inline constexpr std::string_view kResField = ", res: ";
inline constexpr Message kRemove{"Remove ", 700};
inline constexpr std::string_view kResultField = ", result: ";
inline constexpr Message kMvidsDisabled{"mvids disabled", 700};
inline constexpr Message kAppId{"App id: ", 700};
inline constexpr Message kEdition{"Edition: ", 700};
inline constexpr std::string_view kEditionEx = ", edition ex: ";
inline constexpr Message kLoc{"Loc: ", 700};
inline constexpr std::string_view kLang = ", lang: ";
inline constexpr std::string_view kCust = ", cust: ";
inline constexpr Message kCannotSplitLoc{"Cannot split loc ", 300};
inline constexpr Message kLastErrorReportTime{"Last error report time: ", 700};
inline constexpr std::string_view kNoLastErrorReport = "null";
inline constexpr Message kIsOver182{"Is >182: ", 700};

// Statistics.
inline constexpr RoutedMessage kUiStatNotSupported{"UI stat not supported", 500, Channel::Module};
inline constexpr RoutedMessage kUiStatNoEvents{"UI stat no events to send", 700, Channel::Member};
inline constexpr RoutedMessage kSentUiStat{"Sent UI stat", 700, Channel::Member};
inline constexpr Message kSendingFullStat{"Sending full stat", 700};
inline constexpr Message kNoNeedToSendFullStat{"No need to send full update stat", 700};
inline constexpr Message kStatSendFailed{"Stat send failed", 700};
inline constexpr RoutedMessage kFullStatXml{"ProductUpdate", 700, Channel::Module};
inline constexpr Message kTrySendFullStat{"Try send full stat stat", 700};
inline constexpr Message kEmptyFullStat{"Empty full stat stat", 700};
inline constexpr Message kSendFullStatDeferredToSchedule{"Send full stat deferred to schedule", 700};
inline constexpr std::string_view kSendStatDeferredSchedule = "ProductUpdateSendStatDeferredSchedule";
inline constexpr Message kSendFullStatDeferred{"Send full stat deferred", 700};
inline constexpr Message kDeferUiStatToSchedule{"Defer ui stat to schedule", 700};
inline constexpr std::string_view kSendUiStatDeferredSchedule = "ProductUpdateSendUIStatDeferredSchedule";

// State dump, when tracing is switched on.
inline constexpr Message kDumpInitState{"Init state: ", 700};
inline constexpr Message kDumpLogicState{"Logic state: ", 700};
inline constexpr Message kDumpNoActiveContent{"No active content", 700};
inline constexpr Message kDumpContentId{"Content id: ", 700};
inline constexpr Message kDumpContentSource{"Content source: ", 700};
inline constexpr Message kDumpNewVer{"New ver: ", 700};
inline constexpr Message kDumpDistrUrl{"Distr url: ", 700};
inline constexpr Message kDumpSkipAcceptance{"Skip acceptance: ", 700};
inline constexpr Message kDumpUsePpcs{"Use ppcs: ", 700};
inline constexpr Message kDumpLastErrCat{"Last err cat: ", 700};
inline constexpr Message kDumpIsSetupLoaded{"Is setup loaded: ", 700};
inline constexpr Message kDumpIsDistrLoaded{"Is distr loaded: ", 700};

// The prefix of the logic's own tracer.
inline constexpr std::string_view kLogicTracerName = "ProductUpdate";

}  // namespace bl::product_update::vocabulary
