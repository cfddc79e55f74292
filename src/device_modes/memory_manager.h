// MemoryManager ("memman", class id 0xC28C7F89): keeps the service
// process's working set small. 45 s after the delayed start it empties the
// working set, flushes the system's modified pages, takes seven fifths of
// the size then as the limit and arms the periodic check; the periodic
// check empties the working set when it grew beyond the limit (or always
// when forced); a finished task of four types empties it at once, an
// "updater" again 10 s later. None of these within 10 minutes after a
// wake-up (a forced periodic one excepted); 30 s after a wake-up it only
// warms up. The warm-up runs only for a helper path that is absolute and
// inside the product folder.
//
// Threading: no lock; the settings and the limit are atomics. Timer calls
// run on the host's timer thread, the flush on the logic's executor.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "device_modes/public/configuration.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"
#include "win32/system/types.h"

namespace device_modes {

inline constexpr oru::clsid_t kMemoryManagerClassId = 0xC28C7F89;
inline constexpr const char* kMemoryManagerSource = "zad_platform/src/bl_lib/logic/memory_management";

extern const product_platform::LogicRegistration kMemoryManagerRegistration;

class MemoryManager final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IMemoryManager, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ITmProfileStoppedEvents, product_platform::listing::kReceived>> {
 public:
  explicit MemoryManager(product_platform::LogicContext* context);
  // Subscribes its events, tracing a refusal; the logic does without the event.
  void CompleteCreation();

  void AcquireDependencies() override {}

  oru::result_t PerformWarmup(bool do_warmup) override;
  oru::result_t SetPeriodicTrimInterval(uint32_t interval_ms, bool force_trim) override;

  oru::result_t OnSystemSuspending() override { return oru::sOk; }
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }
  void OnDelayedStartup() override;
  void OnProductGoingToStop() override;
  // TaskFinished: a task record.
  void OnTmMessage(cSerializable* task) override;

  void OnOsResumed();
  void OnProductLoaded();
  void OnTaskFinishedOrBasesUpdated();
  void OnPeriodicTrim();

 private:
  class Callback;
  using NtQueryInformationProcessFn = win32::LONG (*)(win32::HANDLE, win32::DWORD, void*, win32::DWORD, win32::DWORD*);
  using ZwSetSystemInformationFn = win32::LONG (*)(win32::DWORD, void*, win32::DWORD);

  ~MemoryManager() override;

  bool IsStopping() const;
  void CarefulyTrimWorkingSet();
  void FlushModifiedPagesAsync();
  void TrimActivePages();
  bool UpdateWorkingSetLimit();
  bool GetCurrentWorkingSetSize(uint64_t* size);
  bool WokeUpRecently();
  void RollbackMostUsedActivePages();
  // "<product folder>\mvdw.exe"; false (traced) without a rooted folder.
  bool HelperPath(oru::string16_t* path);
  void WarmUpHelperFile(const oru::string16_t& path);
  void WarmUpPathObject(const oru::string16_t& path);
  void WarmUpSignatureCheck(const oru::string16_t& path);

  static constexpr uint32_t kDefaultTrimInterval = 600000;
  static constexpr uint32_t kOsResumeDelay = 30000;
  static constexpr uint32_t kProductLoadDelay = 45000;
  static constexpr uint32_t kBasesUpdateDelay = 10000;

  std::atomic<bool> m_do_warmup{true};
  std::atomic<bool> m_force_trim{false};
  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_os_resumed;
  oru::objptr_t<oru::IRunnable> m_product_loaded;
  oru::objptr_t<oru::IRunnable> m_task_finished;
  oru::objptr_t<oru::IRunnable> m_periodic_trim;
  std::atomic<uint64_t> m_working_set_limit{0};
  oru::objptr_t<system_services::ISystemUptime> m_uptime;
  std::atomic<uint32_t> m_periodic_trim_interval{kDefaultTrimInterval};
  ZwSetSystemInformationFn m_set_system_information = nullptr;
  NtQueryInformationProcessFn m_query_information_process = nullptr;
};

}  // namespace device_modes
