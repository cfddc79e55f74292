/*
 * Follows updater and rollback tasks and decides whether another update is needed. Task messages
 * are filtered on the sender's thread and handled asynchronously. The end of a run is recorded
 * first, then announced, and only then are the used categories compared with the covered ones. The
 * same comparison runs after a migration and, by timer, after a profile is enabled; both routes
 * meet in OnMissed, which arms a delayed start or raises the flag. Where both locks are needed,
 * the product lock is taken before the state lock.
 */
#include "updates/update_state.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/profile_structures.h"
#include "core/public/query_profile_by_name.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "updates/logic_task_manager.h"
#include "win32/system/clock.h"

namespace updates {

namespace {

constexpr const char* kNode = "UpdateState";
constexpr const char* kNeedUpdate = "SomeBasesNeedUpdate";
constexpr uint32_t kTimerLine = 188;
constexpr uint32_t kMigrationLine = 198;
// Default of LastUpdate, so GetLastUpdate returns all ones until a run has been recorded.
constexpr uint64_t kNever = ~uint64_t{0};

// The names of `used` (sorted) that `have` (sorted) lacks, each duplicate
// needing a match of its own.
std::vector<oru::string16_t> Missing(const std::vector<oru::string16_t>& used,
                                     const std::vector<oru::string16_t>& have) {
  std::vector<oru::string16_t> missing;
  // Used A, B, C against A, C gives B. The result stays sorted, which lets OnMissed compare two
  // missed sets with a plain vector comparison.
  std::set_difference(used.begin(), used.end(), have.begin(), have.end(), std::back_inserter(missing));
  return missing;
}

}  // namespace

// Collects characters until a separator closes the piece. The text ";a;;b" gives a and b.
std::vector<oru::string16_t> TextToCategories(const oru::string16_t& text) {
  std::vector<oru::string16_t> categories;
  oru::string16_t piece;
  for (const char16_t c : text) {
    if (c == u';') {
      if (!piece.empty()) categories.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  // The last category has no separator after it, so it is added here.
  if (!piece.empty()) categories.push_back(piece);
  return categories;
}

// TextToCategories reverses this only for names that are not empty and hold no ";", since a name
// such as "a;b" would come back as two.
oru::string16_t CategoriesToText(const std::vector<oru::string16_t>& categories) {
  oru::string16_t text;
  for (const oru::string16_t& category : categories) {
    if (!text.empty()) text.push_back(u';');
    text += category;
  }
  return text;
}

// Timer callback that runs one of two owner methods, chosen at construction. It holds a bare
// pointer and does not keep the owner alive, so the owner must cancel and wait for both callbacks
// before it goes away. Exceptions are handed to the owner's handler and Run still reports success
// to the timer.
class UpdateState::Callback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  Callback(UpdateState* owner, bool start) : m_owner(owner), m_start(start) {}
  oru::result_t Run() override {
    try {
      if (m_start) {
        m_owner->StartUpdater();
      } else {
        m_owner->CheckCategories();
      }
    } catch (...) {
      m_owner->ManageCurrentException();
    }
    return oru::sOk;
  }

 private:
  ~Callback() override = default;
  UpdateState* const m_owner;
  const bool m_start;
};

UpdateState::UpdateState(product_platform::LogicContext* context) : LogicImpl(context, "UpdateState") {
  bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage_slot);
  if (storage == nullptr) throw oru::CheckFailedException(kUpdateStateSource, kTimerLine);
  m_last_failed.Create(storage, kNode, "LastUpdateFailed", false, tracer());
  m_last_update.Create(storage, kNode, "LastUpdate", kNever, tracer());
  m_up_to_date_text.Create(storage, kNode, "UpToDateCategories", oru::string16_t(), tracer());
  oru::result_t rc = locator()->GetInterface(ITimer::iid, 0, m_timer.put_void());
  // Success without a timer object is turned into a failure, so the check below catches both
  // cases.
  if (oru::Succeeded(rc) && !m_timer) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kUpdateStateSource, kTimerLine, rc);
  m_start_callback = oru::objptr_t<oru::IRunnable>(new Callback(this, true));
  m_check_callback = oru::objptr_t<oru::IRunnable>(new Callback(this, false));
  m_up_to_date = TextToCategories(m_up_to_date_text.Get());
  // Missing needs sorted input, and the order of the stored text is not relied on.
  std::sort(m_up_to_date.begin(), m_up_to_date.end());
  // The migration notifier is optional: without it the object works and merely gets no migration
  // events. Once it exists, a failed subscription is fatal to construction.
  if (GetOptionalInterfaceLazy(m_migration) != nullptr) {
    rc = SubscribeThrough<IMigrationEventsSubscription>(IMigrationEvents::iid, IMigrationEventsSubscription::iid,
                                                        static_cast<IMigrationEvents*>(this));
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kUpdateStateSource, kMigrationLine, rc);
  }
}

oru::result_t UpdateState::OnMigrationFinished() {
  try {
    CheckCategories();
  } catch (...) {
    ManageCurrentException();
  }
  return oru::sOk;
}

// Stops the timer callbacks, which point at this object, in case no stop event came. After an
// earlier stop m_timer is already empty and the call returns at once.
UpdateState::~UpdateState() { OnProductGoingToStop(); }

// Fills the slots ahead of use. Later code still asks through the same getters, and m_sync may
// stay empty, so its users test it for null.
void UpdateState::AcquireDependencies() {
  GetInterfaceLazy(m_last_categories);
  GetInterfaceLazy(m_categories);
  GetInterfaceLazy(m_states);
  GetInterfaceLazy(m_controller);
  GetOptionalInterfaceLazy(m_sync);
}

bool UpdateState::IsLastUpdateFailed() { return m_last_failed.Get(); }

uint64_t* UpdateState::GetLastUpdate(uint64_t* time) {
  // A null argument is accepted and simply handed back.
  if (time != nullptr) *time = m_last_update.Get();
  return time;
}

// Returns a copy, so the caller can walk it without holding the state lock.
std::vector<oru::string16_t> UpdateState::UpToDateCategories() const {
  std::lock_guard lock(state_lock());
  return m_up_to_date;
}

void UpdateState::OnTmMessage(cSerializable* message) {
  const cProfileBase* record = AsTaskStateRecord(message);
  if (record == nullptr || context()->core()->IsStopping()) return;
  // Only records whose task state reference is zero are followed.
  if (TaskStateReference(*record) != 0) return;
  if (bv_oru::QueryProfileByName(record->sName, "Product") ||
      bv_oru::QueryProfileByName(record->sName, "Protection")) {
    return;
  }
  if (!bv_oru::QueryProfileByName(record->sType, "updater") &&
      !bv_oru::QueryProfileByName(record->sType, "rollbackupdate")) {
    return;
  }
  const uint32_t state = record->state;
  // Only the state number is captured, so the later call does not depend on the message still
  // existing.
  ExecuteAsync([this, state]() { OnTaskState(state); });
}

void UpdateState::OnTaskState(uint32_t state) {
  if (state == kTaskStateUpdaterBegins) {
    bl_lib::IProductSyncData* sync = GetOptionalInterfaceLazy(m_sync);
    // Taken for writing, as the running mark is changed under it. Each way out of this branch must
    // unlock, which is why the catch below unlocks before it rethrows.
    if (sync != nullptr) sync->Lock(true);
    try {
      if (sync != nullptr) sync->GetData()->updaterRunning = true;
      bl::ProductStateWriterGuard writer(GetInterfaceLazy(m_states));
      // A new run withdraws the request for an update; it is raised again later if categories are
      // still missed.
      writer->ResetState(kNeedUpdate);
    } catch (...) {
      if (sync != nullptr) sync->Unlock();
      throw;
    }
    if (sync != nullptr) sync->Unlock();
  } else if (state == kTaskStateStopped || state == kTaskStateCompleted || state == kTaskStateFailed) {
    UpdaterFinished(state);
  }
}

void UpdateState::UpdaterFinished(uint32_t state) {
  ORU_TRACE(tracer(), 700, << "Updater task finished");
  // Read before the product lock is requested, so time spent waiting for the lock does not shift
  // the recorded time.
  const uint64_t now = ::win32::GetClock().SystemTimeAsFileTime();
  const bool failed = state == kTaskStateFailed;
  bl_lib::IProductSyncData* sync = GetOptionalInterfaceLazy(m_sync);
  if (sync != nullptr) sync->Lock(true);
  // Releases the product lock on every exit, including the early return and exceptions. The lock
  // therefore stays held while the event is fired and the missed categories are handled.
  struct Unlock {
    bl_lib::IProductSyncData* sync;
    ~Unlock() {
      if (sync != nullptr) sync->Unlock();
    }
  } unlock{sync};
  ORU_TRACE(tracer(), 700, << "Product lock has been acquired");
  m_last_failed.Set(failed);
  m_last_update.Set(now);
  if (sync != nullptr) sync->GetData()->updaterRunning = false;
  // After a failed run the previous list of covered categories stays valid, in memory and in
  // storage.
  if (!failed) {
    bl_lib::Text16List last = GetInterfaceLazy(m_last_categories)->GetLastCategories();
    std::vector<oru::string16_t> covered(last.begin(), last.end());
    std::sort(covered.begin(), covered.end());
    {
      std::lock_guard lock(state_lock());
      m_up_to_date = covered;
    }
    m_up_to_date_text.Set(CategoriesToText(covered));
  }
  // Fired after the values are set, so a listener that asks for them sees this run's outcome.
  product_platform::FireEvent(m_changed_event.Get(locator(), IUpdateStateEvents::iid),
                              &IUpdateStateEvents::OnUpdateStateChanged);
  ORU_TRACE(tracer(), 700, << "Last update time has been saved " << now);
  std::vector<oru::string16_t> used = UsedCategories();
  std::vector<oru::string16_t> missing;
  {
    std::lock_guard lock(state_lock());
    missing = Missing(used, m_up_to_date);
  }
  ORU_TRACE(tracer(), 700, << "Did some categories miss update: " << (missing.empty() ? "no" : "yes"));
  if (missing.empty()) {
    std::lock_guard lock(state_lock());
    // Everything is covered, so forget the last armed set; if the same category is missed again
    // later, it may start the updater once more.
    m_started_for.clear();
    return;
  }
  // A failed run never arms an automatic start; its missed categories go straight to the flag.
  OnMissed(missing, !failed, "Trying to schedule updater for eSomeBasesNeedUpdate");
}

std::vector<oru::string16_t> UpdateState::UsedCategories() {
  bl_lib::Text16List list;
  GetInterfaceLazy(m_categories)->GetCategories(categories_suite::Used, &list);
  std::vector<oru::string16_t> used(list.begin(), list.end());
  std::sort(used.begin(), used.end());
  return used;
}

// Suppose A is missed: the first call stores {A} and arms the timer. If the run ends with A still
// missed, the sets are equal and the flag is raised. A later miss of {A, B} differs and arms the
// timer again.
void UpdateState::OnMissed(const std::vector<oru::string16_t>& missed, bool may_start, const char* start_trace) {
  if (may_start && IsUpdaterScheduleAutomatic()) {
    // Comparing and storing the set under one lock keeps two callers from both arming a start for
    // the same set.
    std::lock_guard lock(state_lock());
    // A category the server never delivers would restart the updater without
    // end: one automatic start per missed set until a run covers it.
    if (m_started_for != missed) {
      ORU_TRACE(tracer(), 700, << start_trace);
      m_started_for = missed;
      if (m_timer) m_timer->Set(m_start_callback.get(), kStartUpdaterDelayMs);
      return;
    }
    ORU_TRACE(tracer(), 700, << "The same categories missed after an automatic update");
  }
  SetNeedUpdate();
}

void UpdateState::SetNeedUpdate() {
  bl::ProductStateWriterGuard writer(GetInterfaceLazy(m_states));
  writer->SetState(kNeedUpdate, 1);
}

void UpdateState::CheckCategories() {
  std::vector<oru::string16_t> used = UsedCategories();
  // Works because UsedCategories returns a sorted list. Without it, A used twice but covered once
  // would be reported as missing.
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<oru::string16_t> missing;
  {
    std::lock_guard lock(state_lock());
    missing = Missing(used, m_up_to_date);
  }
  if (missing.empty()) {
    ORU_TRACE(tracer(), 700, << "All categories for enabled profiles are up-to-date - no update needed");
    return;
  }
  // Without synchronisation data the updater is taken as not running.
  bool running = false;
  if (bl_lib::IProductSyncData* sync = GetOptionalInterfaceLazy(m_sync)) {
    sync->Lock(false);
    running = sync->GetData()->updaterRunning;
    sync->Unlock();
  }
  // Nothing is lost by leaving: UpdaterFinished makes the same comparison when the run ends.
  if (running) {
    ORU_TRACE(tracer(), 700,
              << "Some components for enabled profiles not up-to-date, but updating now - no update needed");
    return;
  }
  OnMissed(missing, true, "Some components for enabled profiles not up-to-date, run update");
}

bool UpdateState::IsUpdaterScheduleAutomatic() {
  cProfileInfo info;
  // If the profile cannot be read the schedule counts as not automatic, so missed categories raise
  // the flag instead of starting a run.
  const oru::result_t rc = logic_tm::GetProfileInfo(locator(), "Updater", &info);
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Get updater schedule failed err: " << oru::detail::MakeResultFormatter(rc));
    return false;
  }
  return info.scheduleMode == cProfileInfo::kScheduleModeAutomatic;
}

void UpdateState::StartUpdater() {
  const updater_io_mode normal = updater_io_mode::NormalLevel;
  // A failed start is only traced. m_started_for keeps its set, so the next check that misses the
  // same categories raises the flag.
  const oru::result_t rc = GetInterfaceLazy(m_controller)->StartUpdater(normal, 0);
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Failed to run update. Error " << oru::detail::MakeResultFormatter(rc));
  } else {
    ORU_TRACE(tracer(), 700, << "Updater successfully started.");
  }
}

void UpdateState::OnSettingsChangedByUIAsync(const char* profile, const cProfileConfig* old_config,
                                             const cProfileConfig* new_config) {
  if (profile == nullptr || old_config == nullptr || new_config == nullptr) return;
  // Only a change from disabled to enabled matters, as it is what can bring new categories into
  // use.
  if (new_config->enabled == 0 || old_config->enabled != 0) return;
  if (std::strcmp(profile, "Product") == 0 || std::strcmp(profile, "Protection") == 0) return;
  ORU_TRACE(tracer(), 700, << "Trying to schedule categories checker, after enabling profile = " << profile);
  // The lock guards m_timer against OnProductGoingToStop, which may have emptied it; then no check
  // is scheduled.
  std::lock_guard lock(state_lock());
  if (m_timer) m_timer->Set(m_check_callback.get(), kCheckCategoriesDelayMs);
}

void UpdateState::OnProductGoingToStop() {
  // The timer is moved out under the lock and cancelled outside it. CheckCategories and OnMissed
  // take the state lock, so waiting for a running callback while holding it could deadlock. The
  // empty m_timer also keeps later code from arming anything.
  oru::objptr_t<ITimer> timer;
  {
    std::lock_guard lock(state_lock());
    timer = std::move(m_timer);
  }
  if (!timer) return;
  timer->CancelAndWait(m_start_callback.get());
  timer->CancelAndWait(m_check_callback.get());
}

// The required interfaces match the slots that the code uses without a null test, apart from the
// storage, which the constructor checks. The migration notifier is listed as optional, as the
// constructor treats it.
constinit const product_platform::LogicRegistration kUpdateStateRegistration = product_platform::DeclareLogic<
    UpdateState,
    product_platform::Requires<bl::IPersistentStorage, IUpdateCategoriesExtension, IUpdateCategoriesProvider,
                               bl_lib::IProductState, IUpdateController>,
    product_platform::MayUse<IMigrationNotifier>, product_platform::Fires<IUpdateStateEvents>,
    product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>({.clsid = kUpdateStateClassId});

}  // namespace updates
