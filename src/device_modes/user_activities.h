// UserActivities (class id 0x66F5F11A): the user's last input time and each
// user-interface session's important activities. Input reports are compared
// under the lock and queued; the first reporter that finds the queue empty
// delivers the queue in order (no lock of the logic held while the handlers
// run), the others only append. An activity switched off is marked to go
// 5 s later; the expiry pass 5.5 s after the switch removes what expired and
// tells, for each session that lost one, whether it still has any.
//
// Threading: one recursive lock guards the time, the flag and the map; the
// queue has its own. Updates signal after the lock is left; the expiry pass
// signals under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "common/interface_slot.h"
#include "contracts/processes/application_control.h"
#include "contracts/processes/process_monitor.h"
#include "contracts/ui/user_activities.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "device_modes/application_info_provider.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace device_modes {

inline constexpr oru::clsid_t kUserActivitiesClassId = 0x66F5F11A;
inline constexpr const char* kUserActivitiesSource = "zad_platform/src/bl_lib/logic/user_activities";
inline constexpr uint64_t kNoActivityTime = ~uint64_t{0};

extern const product_platform::LogicRegistration kUserActivitiesRegistration;

class UserActivities final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUserActivities>,
          product_platform::Served<IUserActivitySubscription, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>> {
 public:
  explicit UserActivities(product_platform::LogicContext* context);

  // Looks the foreground-application provider up once.
  void AcquireDependencies() override;

  // IUserActivities
  oru::result_t OnUserActivity(uint32_t unused1, uint32_t unused2, uint32_t tick) override;
  oru::result_t GetLastUserActivityTime(uint64_t* time) override;
  oru::result_t IsUserActivityDetected() override;
  oru::result_t UpdateImportantActivity(uint32_t gui_low, uint32_t gui_high, uint32_t type, bool on) override;
  oru::result_t EnableImportantActivityForProcess(uint32_t gui_low, uint32_t gui_high, uint32_t type,
                                                  const uint64_t* process_id, const CategoryId* category) override;
  oru::result_t HasAnyImportantActivity(uint32_t gui_low, uint32_t gui_high, bool* has_any) override;
  oru::result_t GetImportantActivities(uint32_t gui_low, uint32_t gui_high,
                                       ImportantActivityList* activities) override;

  // IUserActivitySubscription
  void ConnectUserActivityDetected(boost::signals2::connection* out, UserActivityHandler handler,
                                   const boost::weak_ptr<void>& tracked) override;
  void ConnectImportantActivityChanged(boost::signals2::connection* out, ImportantActivityHandler handler,
                                       const boost::weak_ptr<void>& tracked) override;

  // Cancels the expiry pass and waits for one in progress.
  void OnProductGoingToStop() override;

  // The timer's call: removes what expired.
  void ExpiryPass();

 private:
  class ExpiryCallback;
  struct Entry {
    ImportantActivity activity;
    uint64_t disableTime = kNoActivityTime;
  };

  ~UserActivities() override;

  bool IsStopping() const;
  void Update(const GuiId& session, uint32_t type, bool on, const uint64_t* process_id, const CategoryId* category);
  ImportantActivity MakeRecord(uint32_t type, const GuiId& session, const uint64_t* process_id,
                               const CategoryId* category);
  bool HasAny(const GuiId& session);
  void Deliver(uint64_t time);
  IForegroundApplicationProvider* Foreground();
  // The process's application (when the process id was given) and category
  // (when none was given), each as far as the host tells them.
  void DescribeProcess(ImportantActivity& record, uint64_t process_id, bool given_process, bool given_category);

  // Under the state lock.
  uint64_t m_last_time = kNoActivityTime;
  bool m_seen = false;
  std::map<GuiId, std::vector<Entry>> m_sessions;

  std::mutex m_queue_lock;
  std::deque<uint64_t> m_queue;

  boost::signals2::signal<void(uint64_t)> m_user_activity;
  boost::signals2::signal<void(const GuiId&, bool)> m_important_changed;

  // Either may be absent; the lookups they serve are then skipped.
  oru::objptr_t<app_ctrl::IProcessCategorizer> m_categorizer;
  oru::objptr_t<IProcessMonitor> m_processes;
  const product_platform::ApplicationInfoProvider m_application_info;

  std::once_flag m_foreground_asked;
  oru::objptr_t<IForegroundApplicationProvider> m_foreground;
  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_expiry;
};

}  // namespace device_modes
