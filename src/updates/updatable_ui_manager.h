// UpdatableUiManager (class id 0xFE08BD04): replaces parts of the product's
// user interface with packages announced by in-product content
// (AppConfigSettings carrying UpdatableUiSettings), and puts the replaced
// files back when the update expires, is replaced or withdrawn, when the
// product crashes while it is active, or when the product migrates. One
// persisted record (UiUpdateState) follows every step across restarts; every
// step is a feature-usage event of "UpdatableUi". While an update is applied
// the product value IsVersionUpdateEnabled is off and the product's own
// update categories are refused.
//
// A package is downloaded over https only, into UiUpdateStorage's
// "data.zip", and its SHA-256 is checked before anything is unpacked.
// Content ids become folder names: only [A-Za-z0-9._-], 1 to 64 characters,
// neither "." nor "..", are taken; others are skipped and traced.
//
// Threading: handlers come on their senders' threads. Everything that reads
// and then writes the state runs under the logic's recursive lock; the HTTP
// client is destroyed outside it (its completion takes the lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/interface_slot.h"
#include "contracts/ui/ui_load_control.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "core/public/scheduler_interfaces.h"
#include "core/public/tm_events.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/content_updates.h"
#include "ipm/public/ipm_service.h"
#include "platform_utils/http_client.h"
#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"
#include "statistics/public/feature_usage.h"
#include "statistics/public/product_statistics.h"
#include "updates/public/components_updater.h"
#include "updates/public/product_hotfix.h"
#include "updates/ui_update_storage.h"
#include "updates/update_state.h"

namespace updates {

inline constexpr oru::clsid_t kUpdatableUiManagerClassId = 0xFE08BD04;
inline constexpr uint32_t kUpdatableUiRetryScheduleId = 0xECA996F3;
inline constexpr uint32_t kUpdatableUiRollbackScheduleId = 0xA29D3B89;
inline constexpr uint64_t kNoExpirationDate = ~uint64_t{0};
// 30 minutes in 100-ns units.
inline constexpr uint64_t kUpdatableUiRetryDelay = 18'000'000'000;

enum class UiUpdateContentState : uint32_t {
  kNone = 0,
  kInProgress = 1,
  kUpdateWaitingRestart = 2,
  kRollbackWaitingRestart = 3,
  kRollbackWaitingReboot = 4,
  kUpdateApplied = 5,
};

// The persisted state: "UpdatableUi\State".
struct UiUpdateState {
  oru::string16_t contentId;
  uint64_t expirationDate = 0;
  uint32_t contentState = 0;
  bool wasTfuEnabled = true;
  // Rolled back after a crash: never selected again.
  oru::types::vector_t<oru::string16_t> skippedContents;
};
ORU_SER_OBJECT(UiUpdateState, oru::serids::kUiUpdateState);

// One candidate package.
struct UiUpdateContent {
  oru::string16_t contentId;
  oru::string16_t url;
  oru::string8_t sha256;
  uint64_t expirationDate = 0;
};

// [A-Za-z0-9._-], 1 to 64 characters, not "." or "..".
bool IsSafeContentId(std::u16string_view id) noexcept;
// "year-month-day" (each part a decimal number, further parts ignored) as
// that day's 00:00 UTC in 100-ns units since 1601; false for fewer than
// three parts, a part that is not a number, or a day that does not exist.
bool ParseExpirationDate(std::string_view text, uint64_t* date) noexcept;

extern const product_platform::LogicRegistration kUpdatableUiManagerRegistration;

class UpdatableUiManager final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IGuiReadyEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IUpdateCategoryFilterEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITmProfileStoppedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<statistics::ICrashEvents>, product_platform::Sink<IMigrationEvents>,
          product_platform::Sink<ipm::IContentArrayUpdatesSubscriber>> {
 public:
  explicit UpdatableUiManager(product_platform::LogicContext* context);

  // Fetches the required interfaces; looks up the migration notifier.
  void AcquireDependencies() override;

  void OnProductStarted(bool not_restart) override;
  void OnDelayedStartup() override;
  void OnSchedule(uint32_t id) override;
  void OnGuiReady(uint32_t process_id) override;
  void OnProductGoingToStop() override;
  bool IsCategoryAllowed(const oru::string16_t& category) override;
  void OnTmMessage(cSerializable* message) override;
  void OnCrash(const oru::string16_t& process_path, const oru::string16_t& module_name, bool system_crash,
               const uint64_t& creation_time) override;
  oru::result_t OnMigrationStarted() override;
  oru::result_t OnMigrationFinished() override;
  oru::result_t OnContentUpdated(oru::types::serid_t serid, ipm::IContentArray* contentArray) override;

  // The end of an asynchronous content request.
  void OnContentRequestCompleted();

  UiUpdateState LoadState();

 private:
  ~UpdatableUiManager() override;

  void SaveState(const UiUpdateState& state);
  void RequestContent(bool updated);
  void ProcessIpmContent();
  bool SelectContent(const oru::types::vector_t<oru::string16_t>& skipped, UiUpdateContent* selected);
  void DownloadUpdate(UiUpdateState& state, const UiUpdateContent& content);
  void StartDownload(UiUpdateState& state, const UiUpdateContent& content);
  void OnDownloadCompleted(oru::result_t result, const UiUpdateContent& content);
  void ApplyUpdate(const UiUpdateContent& content);
  void RollbackUpdate(const char* reason, bool notify);
  void DoRollback(UiUpdateState& state, const char* reason, bool notify);
  void FinishRollback(UiUpdateState& state, bool report);
  void EndInProgress(UiUpdateState& state);
  void ResetState(UiUpdateState& state);
  void CheckStateOnStartup(bool startup_flag);
  void SetRollbackSchedule(uint64_t date);
  bool IsVersionUpdateEnabled();
  void SetVersionUpdateEnabled(bool enabled);
  void AddEvent(const char16_t* name, const oru::string16_t& value);
  void FinishEvents();
  bool IsUpdaterRunning();
  std::unique_ptr<platform_util::HttpClient> TakeHttpClient();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<ipm::IIPMService> m_ipm;
  product_platform::InterfaceSlot<ipm::IIpmService2> m_ipm2;
  product_platform::InterfaceSlot<IProductModulesUpdateLockProvider> m_modules_lock;
  product_platform::InterfaceSlot<IRebootManager> m_reboot_manager;
  product_platform::InterfaceSlot<statistics::feature_usage::IFeatureUsageStatistics> m_feature_usage;
  product_platform::InterfaceSlot<IMigrationNotifier> m_migration;
  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync_data;

  // Guarded by state_lock().
  oru::objptr_t<statistics::feature_usage::IFeatureUsageControl> m_events;
  oru::objptr_t<bl::IPersistentStructure> m_state;
  std::unique_ptr<platform_util::HttpClient> m_http;
  int32_t m_crash_subscription = -1;
  bool m_startup_flag = false;
};

}  // namespace updates
