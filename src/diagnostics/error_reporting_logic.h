// ErrorReportingLogic (service logic 0xA1D03B45): where the product's crash
// dumps, traces and reports lie, which of them are new since the user was
// last shown reports, lists of them for user-interface clients, sendings of
// them (dump server, technical support, beta feedback, a local archive),
// the setup error report of the product update, crash events for
// subscribers, and the daily removal of old reports.
//
// Client requests name files; the logic sends, and later deletes, only
// files it lists itself (the type, size and times from the disk, the side
// files from the dump's own CrashData folder), and writes a client-chosen
// file only as that client.
//
// Threading: every interface on any thread. The state lock guards the
// discovery, the waiting callbacks and the held setup sending, and is held
// only to change them: no callback, sink, scheduler or sender runs under
// it. Answers run on the core's thread pool; a sending on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "diagnostics/error_reports_sender.h"
#include "diagnostics/public/error_reporting.h"
#include "diagnostics/report_file_discovery.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/thread.h"

namespace error_reporting {

extern const product_platform::LogicRegistration kErrorReportingLogicRegistration;

// The CRC-32 of "CheckNewDumpsScheduleId" (not MakeScheduleIdOf's form).
inline constexpr uint32_t kCheckNewDumpsScheduleId = 0x6C39F479;
inline constexpr const char* kCheckNewDumpsScheduleName = "CheckNewDumps";
// New dumps and the traces that go with them are offered up to this
// estimated packed total.
inline constexpr uint64_t kNewReportsBudget = 0x40000000;
inline constexpr const char* kCrashControlKey = "SYSTEM\\CurrentControlSet\\Control\\CrashControl";

// HKLM\SYSTEM\CurrentControlSet\Control\CrashControl's text value `name`,
// environment variables expanded; empty when it cannot be read.
oru::string16_t ReadCrashControlValue(const oru::string16_t& name);

// One sending on a thread of its own. Stop, and the last release, stop the
// sender and wait for its thread. On the sending's own thread (from its
// observer) they only ask the run to end: the thread keeps the sender, and
// the observer after it, until the run has ended.
class ReportsSendingThread final : public oru::ObjectImpl<IReportsSendingControl> {
 public:
  // Throws what the sender's construction throws, and a failed-result check
  // when the thread cannot start.
  ReportsSendingThread(oru::IServiceLocator* locator, IReportsSendingObserver* observer, IProductHotfix* hotfix,
                       const ErrorReportsSenderSettings& settings);

  oru::result_t Stop() override;

 private:
  class Procedure;

  ~ReportsSendingThread() override;
  void StopAndJoin();

  // The sender as the thread runs it: used without the lock only on that
  // thread, whose procedure holds it.
  ErrorReportsSender* m_running = nullptr;
  std::atomic<uint32_t> m_thread_id{0};  // 0 once joined
  std::mutex m_mutex;
  std::shared_ptr<ErrorReportsSender> m_sender;  // under m_mutex
  oru::win32::Thread m_thread;
};

// The setup error report's sending, which nobody watches: it hears the
// sending's notifications itself and drops them.
class SetupReportSending final : public oru::ObjectImpl<IReportsSendingObserver, IReportsSendingControl> {
 public:
  SetupReportSending() = default;
  // Starts the owned sending; throws as ReportsSendingThread does.
  void Start(oru::IServiceLocator* locator, IProductHotfix* hotfix, const ErrorReportsSenderSettings& settings);

  oru::result_t OnSendingFinished(int32_t) override { return oru::sOk; }
  oru::result_t OnProgressChanged(uint32_t) override { return oru::sOk; }
  oru::result_t OnStageChanged(int32_t) override { return oru::sOk; }
  oru::result_t Stop() override;

 private:
  // What the sender holds as its observer: not counted, so that the sending
  // holds no reference to its owner, whose release is what stops it.
  class QuietObserver final : public oru::UncountedObjectImpl<IReportsSendingObserver> {
   public:
    explicit QuietObserver(SetupReportSending& owner) noexcept : m_owner(owner) {}
    oru::result_t OnSendingFinished(int32_t result) override { return m_owner.OnSendingFinished(result); }
    oru::result_t OnProgressChanged(uint32_t percent) override { return m_owner.OnProgressChanged(percent); }
    oru::result_t OnStageChanged(int32_t stage) override { return m_owner.OnStageChanged(stage); }

   protected:
    void DeleteThis() override {}

   private:
    SetupReportSending& m_owner;
  };

  ~SetupReportSending() override;
  QuietObserver m_observer{*this};
  std::mutex m_mutex;
  oru::objptr_t<ReportsSendingThread> m_sending;  // under m_mutex
};

class ErrorReportingLogic final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic,
          product_platform::Served<ISetupErrorReportSender, product_platform::listing::kExclusive>,
          product_platform::Served<ICrashStatistics, product_platform::listing::kExclusive>,
          product_platform::Served<IErrorReportingInit>, product_platform::Served<IErrorReports>,
          product_platform::Served<IBetaFeedback>, product_platform::Served<ICrashEventsSubscription>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit ErrorReportingLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IErrorReportingInit
  oru::result_t Init(const ErrorReportingSettings* settings) override;
  // IErrorReports
  oru::result_t CheckNewDumps(IReportsCallback* callback) override;
  oru::result_t GetAllReports(IReportsCallback* callback) override;
  oru::result_t SendReports(IReportsSendingObserver* observer, const ReportSendRequest& request,
                            IReportsSendingControl** control) override;
  oru::result_t SendToTechnicalSupport(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                       IReportsSendingControl** control) override;
  oru::result_t SaveReports(IReportsSendingObserver* observer, const ReportSendRequest& request,
                            const oru::string16_t& file_name, IReportsSendingControl** control) override;
  oru::result_t MarkReportsShown() override;
  oru::result_t RemoveAllReports() override;
  // IBetaFeedback
  oru::result_t GetLogs(IReportsCallback* callback) override;
  oru::result_t SendBetaFeedback(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                 IReportsSendingControl** control) override;
  oru::result_t SaveBetaFeedback(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                 const oru::string16_t& file_name, IReportsSendingControl** control) override;
  // ISetupErrorReportSender
  oru::result_t SendSetupErrorReport(bool is_cleanup, const oru::string16_t& primary_log,
                                     const oru::string16_t& secondary_log) override;
  // ICrashStatistics
  oru::result_t OnCrashFound(bool system_dump, const oru::string16_t& dump_path,
                             const uint64_t& creation_time) override;
  // ICrashEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // Sinks.
  void OnDelayedStartup() override;
  void OnProductGoingToStop() override;
  void OnSchedule(uint32_t id) override;

  // The answer run of CheckNewDumps (on the thread pool).
  void AnswerNewReports();

  // The settings as Init completed them.
  ErrorReportingSettings settings() const;

 private:
  ~ErrorReportingLogic() override = default;

  std::shared_ptr<ReportFileDiscovery> Discovery() const;
  // The discovery, or 0x80000063 thrown before Init.
  std::shared_ptr<ReportFileDiscovery> RequireDiscovery() const;
  oru::result_t PlanListing(IReportsCallback* callback, uint32_t types, uint32_t answer_kind);
  // The request's files that discovery lists, each as found on the disk.
  oru::vector_t<ReportFileInfo> CheckedFiles(ReportFileDiscovery& discovery, const ReportSendRequest& request);
  ErrorReportsSenderSettings BuildSenderJob(ReportFileDiscovery& discovery,
                                            const oru::vector_t<ReportFileInfo>& files,
                                            const ReportSendRequest& request, int32_t send_type);
  ErrorReportsSenderSettings BuildBetaFeedbackJob(ReportFileDiscovery& discovery, const ReportSendRequest& request);
  oru::result_t StartSending(IReportsSendingObserver* observer, const ErrorReportsSenderSettings& settings,
                             IReportsSendingControl** control);
  oru::result_t Send(IReportsSendingObserver* observer, const ReportSendRequest& request, int32_t send_type,
                     const oru::string16_t* file_name, bool beta_feedback, IReportsSendingControl** control,
                     const char* operation);
  oru::string16_t MakeSetupLogPath(const oru::string16_t& reports_folder, const char16_t* kind,
                                   const char16_t* suffix) const;
  bl::IPersistentStorage* Storage();

  product_platform::EventSinkList m_crash_sinks;
  product_platform::InterfaceSlot<bl_lib::IProductLifeCycleState> m_life_cycle;
  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl_lib::IBalloonSilentMode> m_silent_mode;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;

  ErrorReportingSettings m_settings;                   // under state_lock()
  std::shared_ptr<ReportFileDiscovery> m_discovery;    // under state_lock(); null before Init
  bl::PersistentParam<uint64_t> m_last_shown;
  std::vector<oru::objptr_t<IReportsCallback>> m_waiting;  // under state_lock()
  oru::objptr_t<SetupReportSending> m_setup_sending;       // under state_lock()
};

}  // namespace error_reporting
