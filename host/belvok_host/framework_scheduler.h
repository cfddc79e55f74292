// The older framework's scheduler, as the configuration object hands it out
// (object operation 22 with the name "scheduler", back with operation 23):
// an object whose own operations set, get, remove and walk schedule records
// (core/scheduler_record.h) by (class id, id), and whose system operations
// read and write its frequency and enabled properties. Every call is
// recorded on the root and answers the failure injected there for its slot.
//
// A stored schedule runs at its next run time (its start when the record
// gives none), framework local time: the scheduler sends the root object a
// message of the schedule's class with the schedule's id, then moves a
// repeating schedule on by its period (words 15-18, else the minutes of
// word 41) past now; any other schedule runs once. Nothing runs while the
// scheduler is disabled or for a disabled record, nor a record waiting for
// the Internet (word 42) while the host says it is not available. Under a win32::ManualClock
// due schedules run on the advancing thread before Advance returns; under
// any other clock a thread of the scheduler's own waits for them. The clock
// is the one installed when the scheduler is first handed out; a manual
// clock may go before the root once it is no longer installed.
//
// A persistent record (its persistent word set) is also written through the
// registry calls, to the installed store under HKLM\<SchedulerRegistryKey()>,
// when it is set, when it runs and moves on, and when it is removed; a
// registry failure leaves the schedule as it was and is answered. The first
// hand-out loads what is stored there (a schedule set before it under the
// same class id and id is kept instead); what fell due meanwhile runs at the next chance, a repeating schedule
// then moving past now. A stored value that is not a whole entry is skipped
// with a trace. Other schedules are kept in memory only; a parameter
// block's held object is never kept.
//
// Thread-safe; no lock is held while a message is delivered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/belvok_abi.h"

namespace belvok_host {

class BelvokRoot;
class FrameworkScheduler;

// Gives the root's configuration object operations 22 and 23 and a
// scheduler to hand out; called from InstallHostFeatures.
void InstallScheduler(BelvokRoot& root);

// The key below HKEY_LOCAL_MACHINE of the stored persistent schedules: the
// product's key (the one holding its environment key), then "Scheduler".
std::u16string SchedulerRegistryKey();

// What tests read and drive of the scheduler installed on `root`.
struct ScheduleView {
  uint32_t class_id;
  uint32_t id;
  uint64_t next_run;  // framework local date-time
  bool persistent;
};
class SchedulerProbe {
 public:
  explicit SchedulerProbe(BelvokRoot& root) noexcept : m_root(root) {}

  // The scheduler object (not handed out by this call); null when none is
  // installed.
  belvok::ObjectRef* Object() const;
  // The stored schedules in (class id, id) order.
  std::vector<ScheduleView> Schedules() const;
  // Hand-outs not yet taken back.
  uint32_t Outstanding() const;
  uint32_t Frequency() const;
  bool Enabled() const;
  // Runs what is due at the clock's present time, on this thread.
  void RunDue() const;
  // The host's Internet state, available unless set otherwise. A schedule
  // whose word 42 is set fires only while it is available; one that fell
  // due meanwhile keeps its next run and fires once it is, on the setting
  // thread before the call returns.
  bool InternetAvailable() const;
  void SetInternetAvailable(bool available) const;

 private:
  BelvokRoot& m_root;
};

}  // namespace belvok_host
