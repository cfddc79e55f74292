// StatisticsLogic "stat" (class id 0x18C79D60): turns product events into
// cloud-network statistics. It reports product states that appear, failing
// profiles, chosen updater error codes and crash dumps close to the last
// update as Error Watch records, serves the secure-browser and password
// statistics, and routes the protection tasks' detection messages.
//
// Threading: events, messages and calls come on host threads, the
// initialisation on a pool thread. The settings switch, the last state set
// and the failing-profile set each have their own lock; records are sent
// outside them. The first product-state pass starts once (atomic flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agreements/public/permission_checker.h"
#include "common/interface_slot.h"
#include "contracts/processes/process_monitor.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/logics/legacy_event_sink_stub.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "runtime/variant.h"
#include "statistics/detect_senders.h"
#include "statistics/error_watch_sender.h"
#include "statistics/object_hashing.h"
#include "statistics/product_info_provider.h"
#include "statistics/public/product_statistics.h"
#include "updates/public/error_info.h"
#include "updates/public/update_state.h"

class cBLSettings;

namespace statistics {

extern const product_platform::LogicRegistration kStatisticsLogicRegistration;

inline constexpr uint32_t kProductStateScheduleId = 0xA30BC22A;
inline constexpr const char* kProductStateScheduleName = "ProductStateTraceStart";
inline constexpr uint64_t kFirstPassDelay = 3'000'000'000ull;  // 300 s in 100-ns units
inline constexpr uint64_t kProtectionRunningDelay = 50'000'000ull;  // 5 s
inline constexpr uint64_t kDumpWindow = 864'000'000'000ull;         // 24 h

// Host services the logic asks; the product's own come from the locator.
struct StatisticsHostAccess {
  // The state of a task-manager profile; a failure code when it cannot be
  // read.
  std::function<oru::result_t(const char* profile, uint32_t* state)> profileState;
  // A read-only IO on a file named by a detection; null when it cannot be
  // opened (*error the code).
  std::function<std::unique_ptr<ObjectIo>(const oru::string16_t& path, oru::result_t* error)> openIo;
  // A value of the user context the web scanner attached to a detected
  // object; false when the context cannot be reached or has no such key.
  std::function<bool(belvok::ObjectRef* object, uint32_t key, oru::variant_t* value)> userContext;
  // The profile name of a task by its id; a failure code when it cannot be
  // read.
  std::function<oru::result_t(uint32_t task_id, oru::string16_t* profile)> taskProfile;
  // The product-information sources of the provider.
  std::function<std::unique_ptr<ProductInfoSources>()> productInfoSources;
};

// A read-only IO object of the framework on the file at `path` (object
// type 10), closed with the result; without the framework's IO objects the
// file itself. Null with *error the code when it cannot be opened.
std::unique_ptr<ObjectIo> OpenFrameworkIo(const oru::string16_t& path, oru::result_t* error);

class StatisticsLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IPasswordStatistics>,
          product_platform::Served<ISafeBrowserStatistics>,
          product_platform::Sink<bl_lib::IProductStateEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IInitializationEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IObservableEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ICrashEvents, product_platform::listing::kReceived>> {
 public:
  // Throws oru::GetInterfaceException without the persistent storage or the
  // permission checker.
  StatisticsLogic(product_platform::LogicContext* context, StatisticsHostAccess access);
  explicit StatisticsLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // --- events ---
  void OnProductStateChanged(const bl_lib::StateList& current, const bl_lib::StateList& previous) override;
  void OnProductStarted(bool not_restart) override;
  void OnProductGoingToStop() override;
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;
  void OnSchedule(uint32_t id) override;
  void OnInitialization(void* unused) override;
  oru::result_t OnPublish(const void* key, const oru::anyptr_holder_t& record) override;
  void OnCrash(const oru::string16_t& process_path, const oru::string16_t& module_name, bool system_crash,
               const uint64_t& creation_time) override;

  // The older framework's messages of the five classes.
  oru::result_t OnMessage(const product_platform::MessageArgs& message);

  // --- IPasswordStatistics, ISafeBrowserStatistics ---
  oru::result_t SendPasswordEvent(uint8_t scenario_event) override;
  oru::result_t SendSafeBankingError(uint32_t code, uint32_t detail) override;
  oru::result_t SendUrlChange(const oru::string16_t& url, uint32_t edit_action, uint32_t url_action) override;
  oru::result_t SendUrlChangeEx(const oru::string16_t& url, const oru::string16_t& referer, uint32_t url_action,
                                bool added, uint8_t persistent) override;
  oru::result_t SendSafeBrowserLaunch(const oru::string16_t& url, const oru::string16_t& referer,
                                      bool trusted_environment, uint32_t duration,
                                      const oru::string16_t& launched_from_browser_type,
                                      const oru::string16_t& safe_browser_type, int32_t launch_result,
                                      int32_t protect_running_browser_result) override;

  // The states, the first pass and the sending they share.
  void ProcessProductStates();
  bool FilterProductState(const std::string& name);
  void StartTraceProductState();
  oru::result_t SendErrorInfo(updates::ErrorInfo record);
  // 1 sent; 0x80000042 or the failure code otherwise (traced).
  oru::result_t SendRecord(const std::function<oru::result_t()>& send);
  // The threat event's sender by task type: its result, traced.
  oru::result_t SendThreatEvent(const oru::string16_t& task_type, const cSerializable& record);

  // The detection record of a detection and the message's object.
  void FillDetectInfo(const DetectObjectInfo& detect, belvok::ObjectRef* object, cStatDetectInfo* info);

  bool initialized() const noexcept { return m_initialized.load(); }
  int32_t updater_subscription() const noexcept { return m_updater_subscription; }
  int32_t dump_subscription() const noexcept { return m_dump_subscription; }

 private:
  ~StatisticsLogic() override = default;

  void OnProfileState(const ProfileStateInfo& info);
  // A value of the user context attached to `object` under "npUserContext";
  // false (the failed check traced) when it cannot be had.
  bool ReadUserContext(belvok::ObjectRef* object, uint32_t key, oru::variant_t* value);
  // Detections and object actions (statistics_detections.cpp).
  void OnObjectDetected(uint32_t message_class, const DetectObjectInfo& detect, belvok::ObjectRef* object);
  void OnObjectAction(uint32_t message_class, const DetectObjectInfo& detect);
  void SendDetection(const DetectObjectInfo& detect, belvok::ObjectRef* object);
  bool PassesFilter(uint32_t message_class, const DetectObjectInfo& detect);
  uint32_t ActionIdOf(const oru::string16_t& profile);
  // The application behind a detection: its file name, size and MD5.
  oru::result_t QueryApplicationInfo(uint32_t pid, cStatDetectInfo* info);
  // File name, template and code of a path.
  void CrackFilePath(const oru::string16_t& path, cStatDetectInfo* info);
  uint32_t RecognizeFormat(ObjectIo& io);
  void OnUpdaterErrorCode(uint32_t code, const oru::string16_t& text);
  void ApplySettings(const cSerializable* settings);
  void AddStateSchedule(uint64_t delay);
  uint64_t LastUpdateTime();
  oru::string16_t UpdateRoot();
  bool IsUrlInBases(const oru::string16_t& url);
  IUrlCategorizer* Categorizer();

  bl::IScheduler* Scheduler();
  bl::IPersistentStorage* Storage();
  updates::IUpdateState* UpdateState();

  StatisticsHostAccess m_access;
  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<updates::IUpdateState> m_update_state;
  std::mutex m_services_lock;
  oru::objptr_t<IProcessMonitor> m_process_monitor;
  oru::objptr_t<IModuleMd5Provider> m_md5_provider;
  oru::objptr_t<IFilePathCoder> m_path_coder;
  int32_t m_updater_subscription = -1;
  int32_t m_dump_subscription = -1;
  std::atomic<bool> m_initialized{false};
  std::shared_ptr<ProductInfoProvider> m_provider;
  std::shared_ptr<ErrorWatchSender> m_sender;
  std::atomic<uint32_t> m_state_trace_started{0};
  std::mutex m_states_lock;
  std::vector<std::string> m_last_states;
  std::mutex m_profiles_lock;
  std::set<oru::string16_t> m_failing_profiles;
  std::map<oru::string16_t, uint32_t> m_task_types;
  std::set<uint32_t> m_updater_codes;
  std::mutex m_settings_lock;
  bool m_send_updater_codes = true;
  std::mutex m_dates_lock;
  oru::string16_t m_pending_installed_date;
  oru::string16_t m_server_date;
  bl::PersistentParam<oru::string16_t> m_installed_date;
  std::mutex m_categorizer_lock;
  oru::objptr_t<IUrlCategorizer> m_categorizer;
  oru::objptr_t<licensing::agreements::IPermissionChecker> m_permission_checker;
};

}  // namespace statistics
