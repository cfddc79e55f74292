// ErrorReport (class id 0x00A61617): turns a failed setup run into an error
// report the user may send. The logs are copied into a fresh folder under
// %Temp% at once; the report then waits for some user interface to
// subscribe, one more minute on a schedule, and a moment with neither full
// screen nor balloon silent mode, before the subscribers are told. Send hands
// the copies to error reporting; Send, Cancel and a failed copy all remove
// the copied logs, which may hold personal data.
//
// Threading: every operation only queues an event of the state machine; the
// thread that finds its queue empty runs the steps, one at a time, outside
// every lock of the logic. The flags are written by those steps only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/balloon_queue.h"
#include "core/public/scheduler_interfaces.h"
#include "device_modes/public/gaming_mode.h"
#include "diagnostics/public/error_reporting.h"
#include "product_update/public/error_report.h"
#include "product_update/state_machine.h"
#include "runtime/event_sink_list.h"

namespace bl::product_update {

inline constexpr const char* kErrorReportSource = "zad_platform/src/product_update/error_report";
// The CRC-32 of "ShowTfuErrorDialogScheduleId" (not MakeScheduleIdOf's form).
inline constexpr uint32_t kShowTfuErrorDialogScheduleId = 0xABB7BF0A;
inline constexpr const char* kShowTfuErrorDialogScheduleName = "ShowTfuErrorDialogSchedule";
// One minute in 100-ns units: the wait after a user interface is there, and
// the schedule's period.
inline constexpr uint64_t kShowDialogDelay = 600'000'000;
inline constexpr const char* kErrorReportNode = "ErrorReport";

extern const product_platform::LogicRegistration kErrorReportRegistration;

class ErrorReport final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IErrorReport, product_platform::listing::kExclusive>,
          product_platform::Served<IErrorReportDialog>, product_platform::Served<IErrorReportSubscription>,
          product_platform::Sink<bl_lib::IBalloonSilentModeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IFullScreenStateChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  enum StateIndex : uint32_t { Idle = 0, WaitGui = 1, WaitSchedule = 2, WaitShow = 3, WaitDlgRes = 4 };

  // The machine's events.
  struct Event {
    // The logs are copied when the report is started, on the caller's
    // thread, so that the caller may delete them once Start returned.
    struct Start {
      oru::vector_t<oru::string16_t> logs;
      uint32_t type = 0;
      oru::string16_t folder;  // made for the copies; empty when none was
      oru::vector_t<oru::string16_t> copies;
      bool failed = false;
    };
    struct NewSubscriber {};
    struct Schedule {};
    struct FullScreenState {
      bool on = false;
    };
    struct BalloonSilentEnd {};
    struct Send {};
    struct Cancel {};
    // `folder`: what the failed preparation made, removed again (empty when
    // it made none).
    struct Error {
      oru::string16_t folder;
    };
    // Resumes a report pending at a stop; nothing raises it, as the state
    // is never stored.
    struct OnStartup {};
  };

  // Reads the stored values and the silent and full-screen modes; throws
  // without the persistent storage or the balloon silent mode.
  explicit ErrorReport(product_platform::LogicContext* context);

  // Fetches the three required and the two optional interfaces.
  void AcquireDependencies() override;

  // IErrorReport
  oru::result_t Start(const oru::vector_t<oru::string16_t>& logs, uint32_t type) override;
  // IErrorReportDialog
  oru::result_t Send() override;
  oru::result_t Cancel() override;
  // IErrorReportSubscription
  oru::result_t Subscribe(IErrorReportEvents* sink) override;
  oru::result_t Unsubscribe(IErrorReportEvents* sink) override;

  // Sinks.
  void OnSilentModeEnded() override;
  void OnFullScreenStateChanged(bool on) override;
  void OnSchedule(uint32_t id) override;

  // "Idle" ... "WaitDlgRes", any other index in decimal.
  static std::string StateName(uint32_t state);
  uint32_t state() const noexcept { return m_machine->currentState(); }

 private:
  ~ErrorReport() override = default;

  void BuildTransitions();
  void TraceTransition(uint32_t from, uint32_t to);
  void OnEnterIdle();
  // Into a new folder under %Temp%; a failure is traced and marks the event.
  void CopyLogs(Event::Start& start);
  void PrepareReport(const Event::Start& start);
  // The report owns a cleanup report's logs: they go once copied, or at
  // once when the report is busy.
  void DeleteCleanupLogs(const oru::vector_t<oru::string16_t>& logs, uint32_t type);
  void ScheduleShowDialog();
  void RemoveShowDialogSchedule();
  void ShowReport();
  void NotifyReportCreated(const oru::string16_t& folder, uint32_t type);
  void SendLogs();
  // The folder and all it holds; a failure is only traced.
  void RemoveLogsFolder(const oru::string16_t& folder);

  bl::IScheduler* Scheduler();
  bl::IPersistentStorage* Storage();
  bl_lib::IBalloonSilentMode* SilentMode();
  IFullScreenState* FullScreen();
  error_reporting::ISetupErrorReportSender* Sender();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<bl_lib::IBalloonSilentMode> m_silent_mode;
  product_platform::InterfaceSlot<IFullScreenState> m_full_screen_state;
  product_platform::InterfaceSlot<error_reporting::ISetupErrorReportSender> m_sender;

  // Written and read by the machine's steps only.
  bool m_balloon_silent = false;
  bool m_full_screen = false;
  bool m_has_subscriber = false;

  bl::PersistentParam<oru::string16_t> m_logs_folder;
  bl::PersistentParam<oru::string16_t> m_primary_log;
  bl::PersistentParam<oru::string16_t> m_secondary_log;
  bl::PersistentParam<uint32_t> m_report_type;
  bl::PersistentParam<uint32_t> m_state;

  std::unique_ptr<StateMachine> m_machine;
  product_platform::EventSinkList m_sinks;
};

}  // namespace bl::product_update
