/*
 * Downloads, checks, applies and rolls back user-interface updates offered as in-product message
 * content, as a state machine whose record lives in persistent storage. Content answers,
 * schedules, crashes and migration lead to ProcessIpmContent or RollbackUpdate, which load the
 * record, act on contentState and save it. The normal path runs from kNone through kInProgress and
 * kUpdateWaitingRestart to kUpdateApplied, then back through a rollback state to kNone. The record
 * is changed under state_lock(), which nested calls take again, so that lock has to stay
 * re-entrant.
 */
#include "updates/updatable_ui_manager.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "core/lifecycle/product_info.h"
#include "core/public/profile_structures.h"
#include "core/public/query_profile_by_name.h"
#include "ipm/public/content.h"
#include "ipm/public/content_records.h"
#include "runtime/civil_time.h"
#include "runtime/exception.h"
#include "runtime/file_factory.h"
#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"
#include "win32/system/clock.h"

namespace updates {

namespace {

using oru::SerField;
using oru::SerVectorField;
using oru::SerEndField;
namespace ser_type = oru::ser_type;
namespace ser_flags = oru::ser_flags;
using State = UiUpdateContentState;

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/updatable_ui_manager";
// The labels the manager's own subscriptions are recorded under.
constexpr oru::iid_t kContentUpdatesLabel = 0xA7C921B3;

constexpr const char* kNode = "UpdatableUi";
constexpr const char* kStateName = "State";
constexpr const char16_t kFeature[] = u"UpdatableUi";
constexpr const char16_t kRollbackFolder[] = u"rollback";
// One day in the 100-nanosecond units of a Windows file time: 86,400 seconds times 10,000,000
// gives 864,000,000,000.
constexpr uint64_t kUnitsPerDay = 864'000'000'000;
// These two equal the Win32 values CREATE_ALWAYS and FILE_SHARE_READ; StartDownload passes them
// when it creates the package file.
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kShareRead = 1;

uint64_t NowUtc() {
  ::win32::FILETIME now{};
  ::win32::GetSystemTimeAsFileTime(&now);
  return ::win32::FileTimeToUint64(now);
}

// Widens byte by byte without decoding. The step through unsigned char prevents sign extension:
// byte 0xE9 becomes 0x00E9, not 0xFFE9. Non-ASCII bytes of a content id thus stay outside the set
// that IsSafeContentId accepts.
oru::string16_t Wide(std::string_view text) {
  oru::string16_t wide;
  for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

bool StartsWithHttps(const oru::string16_t& url) {
  constexpr std::u16string_view kScheme = u"https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char16_t c = url.data()[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// The digest text a reader may see: hexadecimal digits only.
oru::string8_t Printable(const oru::string8_t& text) {
  oru::string8_t out;
  for (const char c : std::string_view(text.data(), text.size())) {
    // Each other character becomes a question mark, which keeps the length visible in the trace:
    // "ab-1" gives "ab?1".
    out.push_back((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ? c : '?');
  }
  return out;
}

// The content request's completion: both answers end the same way, and
// nothing happens once the manager is gone.
class IpmContentAsyncCallback final : public oru::ObjectImpl<ipm::IContentRequestCallback> {
 public:
  // The owner is a plain pointer and keeps nothing alive; it may be used only while self can be
  // locked.
  IpmContentAsyncCallback(product_platform::SelfPtr self, UpdatableUiManager* owner)
      : m_self(std::move(self)), m_owner(owner) {}

  oru::result_t OnContentReady(const oru::anydescrptr_holder_t<>&, bool) override { return Complete(); }
  oru::result_t OnContentIsNotAvailable(ipm::ContentUpdateStatus) override { return Complete(); }

 private:
  ~IpmContentAsyncCallback() override = default;
  oru::result_t Complete() {
    // The locked reference has to last until the owner's method returns, or the manager could be
    // destroyed during the call.
    const auto alive = m_self.lock();
    if (!alive) return oru::sOk;
    m_owner->OnContentRequestCompleted();
    return oru::sOk;
  }

  product_platform::SelfPtr m_self;
  UpdatableUiManager* m_owner;
};

struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kSource, 60); }
};

}  // namespace

// The persistent layout of the state record, closed by SerEndField. The state is stored as a plain
// number, so the numeric values of UiUpdateContentState must stay stable between product versions.
constinit const oru::SerFieldDescriptor kUiUpdateStateFields[] = {
    SerField(ser_type::kString16, "contentId", 0, ORU_SER_OFFSET_SIZE(UiUpdateState, contentId)),
    SerField(ser_type::kDateTime, "expirationDate", 0, ORU_SER_OFFSET_SIZE(UiUpdateState, expirationDate)),
    SerField(ser_type::kUInt32, "contentState", 0, ORU_SER_OFFSET_SIZE(UiUpdateState, contentState)),
    SerField(ser_type::kBool, "wasTfuEnabled", 0, ORU_SER_OFFSET_SIZE(UiUpdateState, wasTfuEnabled)),
    SerVectorField(ser_type::kString16, "skippedContents", ser_flags::kVector,
                   ORU_SER_OFFSET_SIZE(UiUpdateState, skippedContents),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<oru::string16_t>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(UiUpdateState, "updatable_ui::UiUpdateState", kUiUpdateStateFields);

// The id selects the storage of an update's data, so separators, drive colons and blanks are
// refused. Dots are allowed inside a name, which is why the two directory names are excluded
// separately: "ui-1.2" passes, while "..", "a/b" and an empty id fail.
bool IsSafeContentId(std::u16string_view id) noexcept {
  if (id.empty() || id.size() > 64 || id == u"." || id == u"..") return false;
  return std::all_of(id.begin(), id.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-';
  });
}

// Reads year-month-day into a file time at midnight. Each part ends at the next dash, and text
// after its digits is ignored: "2030-06-15T10:00" gives 2030, 6 and 15. The output is written only
// on success.
bool ParseExpirationDate(std::string_view text, uint64_t* date) noexcept {
  int64_t parts[3] = {};
  size_t at = 0;
  for (int64_t& part : parts) {
    // With "2030-06" the second part ends at 7 and sets the position to 8, past the text, so the
    // third round stops here. Without this test substr would throw, and in a noexcept function
    // that ends the process.
    if (at > text.size()) return false;
    const size_t end = std::min(text.find('-', at), text.size());
    std::string_view piece = text.substr(at, end - at);
    at = end + 1;
    // As a signed decimal number is read: leading blanks, a sign, digits.
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
      negative = piece.front() == '-';
      piece.remove_prefix(1);
    }
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return false;
    int64_t value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      // Stopping at this bound keeps a long run of digits from overflowing the value; the range
      // check below is far narrower anyway.
      if (value > 1'000'000) return false;
    }
    part = negative ? -value : value;
  }
  // Windows file times count from the year 1601, so an earlier date would be negative before the
  // unsigned conversion below.
  if (parts[0] < 1601 || parts[0] > 30827 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return false;
  const std::chrono::year_month_day civil{std::chrono::year{static_cast<int>(parts[0])},
                                          std::chrono::month{static_cast<unsigned>(parts[1])},
                                          std::chrono::day{static_cast<unsigned>(parts[2])}};
  // Catches days that the month does not have: 2030-02-30 passes the ranges above and fails here.
  if (!civil.ok()) return false;
  *date = static_cast<uint64_t>(oru::FileTimeDaysOf(civil)) * kUnitsPerDay;
  return true;
}

// The migration notifier is declared optional, and this has to agree with AcquireDependencies,
// which fetches it through the optional lookup, and with OnDelayedStartup, which tests it for
// null.
constinit const product_platform::LogicRegistration kUpdatableUiManagerRegistration = product_platform::DeclareLogic<
    UpdatableUiManager,
    product_platform::Requires<bl::IScheduler, bl::IPersistentStorage, ipm::IIPMService, ipm::IIpmService2,
                               IProductModulesUpdateLockProvider, IRebootManager,
                               statistics::feature_usage::IFeatureUsageStatistics>,
    product_platform::MayUse<IMigrationNotifier>,
    product_platform::AlsoListed<product_platform::listing::kReceived, product_platform::Id<kContentUpdatesLabel>,
                                 statistics::ICrashEvents, IMigrationEvents>,
    product_platform::ChecksSubscriptions<SubscriptionCheck>>({.clsid = kUpdatableUiManagerClassId});

UpdatableUiManager::UpdatableUiManager(product_platform::LogicContext* context)
    : LogicImpl(context, "UpdatableUiManager") {}

UpdatableUiManager::~UpdatableUiManager() {
  // No download completion may run into a manager that is going.
  m_http.reset();
}

// Resolves the slots ahead of use; the later calls with the same slots return the interfaces. The
// product sync data is not among them and is looked up when IsUpdaterRunning first asks.
void UpdatableUiManager::AcquireDependencies() {
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_ipm);
  GetInterfaceLazy(m_ipm2);
  GetInterfaceLazy(m_modules_lock);
  GetInterfaceLazy(m_reboot_manager);
  GetInterfaceLazy(m_feature_usage);
  GetOptionalInterfaceLazy(m_migration);
}

// ---- state ----

UiUpdateState UpdatableUiManager::LoadState() {
  std::lock_guard lock(state_lock());
  if (!m_state) {
    UiUpdateState empty;
    const oru::SerObjDescriptor* descriptor = UiUpdateState_SerObjTraits::descriptor;
    // The storage object is opened on first use, with an empty record as the initial value, and
    // kept for later calls.
    m_state.attach(GetInterfaceLazy(m_storage)->GetStructure(kNode, kStateName,
                                                              oru::anydescrptr_holder_t<>(&empty, descriptor, nullptr)));
    if (!m_state) throw oru::CheckFailedException(kSource, __LINE__, oru::string16_t(u"No persistent state"));
  }
  // Locked by hand, so each way out has to unlock: the normal path below, and the handler that
  // passes an exception on.
  m_state->Lock();
  UiUpdateState copy;
  bool expected = false;
  try {
    const oru::anydescrptr_holder_t<> stored = m_state->Get();
    if (const UiUpdateState* state = stored.get<UiUpdateState>()) {
      // Callers work on this copy. Nothing they change is stored before SaveState, and a copy held
      // across another method's save is out of date.
      copy = *state;
      expected = true;
    }
  } catch (...) {
    m_state->Unlock();
    throw;
  }
  m_state->Unlock();
  if (!expected) {
    throw oru::CheckFailedException(kSource, __LINE__,
                                    oru::string16_t(u"Got unexpected type of serializable object from persistent data"));
  }
  return copy;
}

void UpdatableUiManager::SaveState(const UiUpdateState& state) {
  std::lock_guard lock(state_lock());
  // Called only to open m_state; the loaded copy is dropped. This takes the state lock a second
  // time on the same thread.
  if (!m_state) LoadState();
  const oru::anydescrptr_holder_t<> holder(const_cast<UiUpdateState*>(&state), UiUpdateState_SerObjTraits::descriptor,
                                           nullptr);
  oru::CheckResult(m_state->Set(holder), kSource, __LINE__);
}

// Removes the content's files and returns the record to kNone without saving it, which is left to
// the caller. The list of skipped contents survives, so content withdrawn after a crash stays
// excluded.
void UpdatableUiManager::ResetState(UiUpdateState& state) {
  // Has to come before the id is cleared, because the id tells which data to remove.
  if (!state.contentId.empty()) UiUpdateStorage(locator(), tracer(), state.contentId).RemoveData();
  state.contentId.clear();
  state.expirationDate = kNoExpirationDate;
  state.contentState = static_cast<uint32_t>(State::kNone);
}

// ---- feature usage ----

void UpdatableUiManager::AddEvent(const char16_t* name, const oru::string16_t& value) {
  std::lock_guard lock(state_lock());
  // The usage control is created with the first event, so a run without events creates none and
  // FinishEvents then does nothing.
  if (!m_events) {
    oru::CheckResult(GetInterfaceLazy(m_feature_usage)->CreateControl(oru::string16_t(kFeature), m_events.put()),
                     kSource, __LINE__);
  }
  m_events->AddEvent(oru::string16_t(name), value);
}

void UpdatableUiManager::FinishEvents() {
  std::lock_guard lock(state_lock());
  if (m_events) m_events->Finish();
}

// ---- product values ----

bool UpdatableUiManager::IsVersionUpdateEnabled() {
  const oru::objptr_t<IEnvironment> environment = oru::GetInterfaceChecked<IEnvironment>(locator());
  const oru::string16_t text =
      environment::ExpandWithEnvironment(*environment, u"%IsVersionUpdateEnabled%", oru::string16_t());
  // An unset value means enabled; otherwise the number decides, so "0" is disabled and "1" is
  // enabled.
  if (text.empty()) return true;
  return environment::ParseUnsignedDecimal(text.c_str()) != 0;
}

// Writes the value that IsVersionUpdateEnabled reads back through the product's environment.
// Failures throw, so callers save their state record first.
void UpdatableUiManager::SetVersionUpdateEnabled(bool enabled) {
  const oru::objptr_t<oru::IRegistryStorageFactory> factory =
      oru::GetInterfaceChecked<oru::IRegistryStorageFactory>(locator());
  oru::string8_t path("HKLM\\");
  for (const char16_t c : platform::ProductInfo::GetInstance().GetEnvironmentKey()) {
    // Characters are narrowed one by one, which is lossless only for a key made of ASCII
    // characters.
    path.push_back(static_cast<char>(c));
  }
  oru::objptr_t<oru::IStorage> storage;
  oru::CheckResult(factory->CreateRegistryStorage(path.c_str(), storage.put(), 1), kSource, __LINE__);
  if (!storage) throw oru::CheckResultFailedException(kSource, __LINE__, oru::eUnexpected);
  oru::CheckResult(storage->SetValue("IsVersionUpdateEnabled", oru::variant_t(oru::string8_t(enabled ? "" : "0")), 0),
                   kSource, __LINE__);
  oru::CheckResult(storage->Flush(), kSource, __LINE__);
}

bool UpdatableUiManager::IsUpdaterRunning() {
  bl_lib::IProductSyncData* sync = GetOptionalInterfaceLazy(m_sync_data);
  // Without the sync data service no updater is assumed to be running, and the download may go
  // ahead.
  if (sync == nullptr) return false;
  sync->Lock(false);
  const bool running = sync->GetData()->updaterRunning;
  sync->Unlock();
  return running;
}

// Plans the rollback for an update's expiry. The earlier entry with the same id goes first, so one
// plan remains however often this runs, and the new one is persistent so that it outlasts a
// product restart.
void UpdatableUiManager::SetRollbackSchedule(uint64_t date) {
  bl::IScheduler* scheduler = GetInterfaceLazy(m_scheduler);
  scheduler->Remove(kUpdatableUiRollbackScheduleId);
  bl::Schedule schedule(kUpdatableUiRollbackScheduleId, "UpdatableUiRollbackSchedule");
  schedule.StartAt(date).MakePersistent();
  oru::CheckResult(scheduler->Add(schedule), kSource, __LINE__);
}

// Gives the client to the caller and leaves m_http empty, so it can be destroyed without the lock
// held. From then on DownloadUpdate finds no client and starts nothing.
std::unique_ptr<platform_util::HttpClient> UpdatableUiManager::TakeHttpClient() {
  std::lock_guard lock(state_lock());
  return std::move(m_http);
}

// ---- entry points ----

void UpdatableUiManager::OnProductStarted(bool not_restart) {
  try {
    int32_t id = -1;
    const oru::result_t rc = SubscribeThrough<statistics::ICrashEventsSubscription>(
        statistics::ICrashEvents::iid, statistics::ICrashEventsSubscription::iid,
        static_cast<statistics::ICrashEvents*>(this), &id);
    // The lock is taken only after the subscription call. A failed subscription leaves the id as
    // it was, and OnProductGoingToStop skips an id of -1.
    std::lock_guard lock(state_lock());
    if (oru::Succeeded(rc)) m_crash_subscription = id;
    // Kept for OnDelayedStartup, which passes it to CheckStateOnStartup, so this event has to come
    // first.
    m_startup_flag = not_restart;
  } catch (...) {
    ManageCurrentException();
  }
}

void UpdatableUiManager::OnDelayedStartup() {
  // Declared outside the try block so that an earlier client outlives the lock. Its completion
  // handler takes the same lock, and destroying it with the lock held could leave the two waiting
  // for each other.
  std::unique_ptr<platform_util::HttpClient> earlier;
  try {
    if (GetOptionalInterfaceLazy(m_migration) != nullptr) {
      const oru::result_t rc = SubscribeThrough<IMigrationEventsSubscription>(
          IMigrationEvents::iid, IMigrationEventsSubscription::iid, static_cast<IMigrationEvents*>(this));
      oru::CheckResult(rc, kSource, __LINE__);
    }
    std::lock_guard lock(state_lock());
    // What the last run left is settled before the client and the subscription exist; otherwise
    // new content could meet a download that nobody is running any more.
    CheckStateOnStartup(m_startup_flag);
    earlier = std::move(m_http);
    m_http = std::make_unique<platform_util::HttpClient>(locator(), kUpdatableUiManagerClassId, true);
    ipm::IIpmService2* service = GetInterfaceLazy(m_ipm2);
    auto* sink = static_cast<ipm::IContentArrayUpdatesSubscriber*>(this);
    const oru::result_t rc = service->SubscribeToContentUpdates(ipm::serids::kAppConfigSettings, nullptr, sink);
    // Without the subscription the manager still works from its own requests, so the failure is
    // traced and startup goes on.
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedSucceededCheck(
          tracer(), kSource, __LINE__, "ipmService2->SubscribeToContentUpdates(AppConfigSettings, nullptr, this)", rc);
    } else {
      // The unsubscribe action owns a counted reference, so the service is still there when the
      // action runs.
      const oru::objptr_t<ipm::IIpmService2> held = oru::objptr_t<ipm::IIpmService2>::share(service);
      RegisterSubscription(
          rc, [held, sink]() { return held->UnsubscribeFromContentUpdates(sink); }, kContentUpdatesLabel, nullptr,
          ipm::IIpmService2::iid);
    }
    RequestContent(true);
  } catch (...) {
    ManageCurrentException();
  }
  earlier.reset();
}

void UpdatableUiManager::OnSchedule(uint32_t id) {
  try {
    if (id == kUpdatableUiRollbackScheduleId) {
      // Rolling back moves files and may take long, so it leaves the scheduler's thread. The retry
      // below only starts an asynchronous request and needs no such step.
      ExecuteAsync([this] { RollbackUpdate("RollbackBySchedule", true); });
    } else if (id == kUpdatableUiRetryScheduleId) {
      RequestContent(true);
    }
  } catch (...) {
    ManageCurrentException();
  }
}

void UpdatableUiManager::OnGuiReady(uint32_t process_id) {
  try {
    bool done = false;
    {
      std::lock_guard lock(state_lock());
      UiUpdateState state = LoadState();
      ORU_TRACE(tracer(), 700, << "State on gui pid " << process_id << " ready: " << state.contentState);
      // An interface process that has come up after the restart shows the new files in use, so a
      // waiting update becomes applied and a waiting rollback is finished.
      if (state.contentState == static_cast<uint32_t>(State::kUpdateWaitingRestart)) {
        AddEvent(u"UpdateApplied", state.contentId);
        state.contentState = static_cast<uint32_t>(State::kUpdateApplied);
      } else if (state.contentState == static_cast<uint32_t>(State::kRollbackWaitingRestart)) {
        // Reported before ResetState, which clears the id.
        AddEvent(u"RollbackDone", state.contentId);
        ResetState(state);
        done = true;
      }
      SaveState(state);
    }
    // This closes the replacement of one update by another: new content first causes a rollback,
    // the restarted interface ends it in kNone, and this request then offers the new content for
    // download. It is sent after the lock is released.
    if (done) RequestContent(true);
  } catch (...) {
    ManageCurrentException();
  }
}

void UpdatableUiManager::OnProductGoingToStop() {
  try {
    std::lock_guard lock(state_lock());
    if (m_crash_subscription != -1) Unsubscribe(&m_crash_subscription);
    // Only cancels. The client itself stays until the manager is destroyed or hands it over.
    if (m_http) m_http->CancelRequest();
  } catch (...) {
    ManageCurrentException();
  }
}

bool UpdatableUiManager::IsCategoryAllowed(const oru::string16_t& category) {
  const std::u16string_view name(category.data(), category.size());
  const oru::string16_t& own = platform::ProductInfo::GetInstance().record().identifier;
  // Only the fixed category and the product's own identifier depend on the update state; others
  // are allowed without taking the lock.
  if (name != u"TRQ21" && name != std::u16string_view(own.data(), own.size())) return true;
  std::lock_guard lock(state_lock());
  const UiUpdateState state = LoadState();
  const auto current = static_cast<State>(state.contentState);
  // Product updates are held back while the interface files are being replaced or stay replaced.
  // In kNone and in the rollback states they are allowed. A failure to load the state reaches the
  // caller, since nothing is caught here.
  if (current == State::kInProgress || current == State::kUpdateWaitingRestart || current == State::kUpdateApplied) {
    ORU_TRACE(tracer(), 700, << "Blocking update category " << category);
    return false;
  }
  return true;
}

void UpdatableUiManager::OnTmMessage(cSerializable* message) {
  try {
    const cProfileBase* record = AsTaskStateRecord(message);
    // Reacts to task records of the updater's profile only. DownloadUpdate gives up while the
    // updater runs, and this request provides a later chance.
    if (record == nullptr || !bv_oru::QueryProfileByName(record->sType, "updater")) return;
    RequestContent(false);
  } catch (...) {
    ManageCurrentException();
  }
}

void UpdatableUiManager::OnCrash(const oru::string16_t& process_path, const oru::string16_t&, bool, const uint64_t&) {
  try {
    ORU_TRACE(tracer(), 700, << "New crash detected in " << process_path);
    // Under the lock: a rollback may not come between reading and writing.
    std::lock_guard lock(state_lock());
    UiUpdateState state = LoadState();
    // A crash counts against an update only while it is applied; in the other states there is
    // nothing to blame or to roll back.
    if (state.contentState != static_cast<uint32_t>(State::kUpdateApplied)) return;
    ORU_TRACE(tracer(), 700, << "Add ui update to skip list " << state.contentId);
    state.skippedContents.push_back(state.contentId);
    // Has to be saved before the rollback, which loads the record afresh and stores its own copy.
    // Otherwise the skipped id would be lost, and SelectContent could choose the crashing content
    // again.
    SaveState(state);
    RollbackUpdate("RollbackByDump", true);
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t UpdatableUiManager::OnMigrationStarted() {
  try {
    // Runs on the calling thread, so the rollback attempt is over before migration continues, and
    // restart listeners are not notified. An error is handled here and still answered with
    // success.
    RollbackUpdate("RollbackByMigration", false);
  } catch (...) {
    ManageCurrentException();
  }
  return oru::sOk;
}

oru::result_t UpdatableUiManager::OnMigrationFinished() { return oru::sOk; }

oru::result_t UpdatableUiManager::OnContentUpdated(oru::types::serid_t serid, ipm::IContentArray*) {
  // The delivered array is not used: ProcessIpmContent asks the service again, so it works with
  // the content current at that time.
  if (serid == ipm::serids::kAppConfigSettings) ExecuteAsync([this] { ProcessIpmContent(); });
  return oru::sOk;
}

void UpdatableUiManager::OnContentRequestCompleted() {
  ORU_TRACE(tracer(), 700, << "Content request complete");
  ExecuteAsync([this] { ProcessIpmContent(); });
}

// ---- content ----

void UpdatableUiManager::RequestContent(bool updated) {
  // The callback gets the self pointer along with the plain one, so an answer that arrives after
  // the manager is gone is dropped.
  oru::objptr_t<ipm::IContentRequestCallback> callback(new IpmContentAsyncCallback(GetSelfPtr(), this));
  ipm::IIPMService* service = GetInterfaceLazy(m_ipm);
  const oru::result_t rc =
      updated ? service->GetUpdatedCustomizableContentAsync(ipm::serids::kAppConfigSettings, nullptr, callback.get())
              : service->GetCustomizableContentAsync(ipm::serids::kAppConfigSettings, nullptr, callback.get());
  // A refused request is only traced. The next schedule, updater message or startup asks again.
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kSource, __LINE__,
                                           updated ? "ipmService->GetUpdatedCustomizableContentAsync(...)"
                                                   : "ipmService->GetCustomizableContentAsync(...)",
                                           rc);
  }
}

void UpdatableUiManager::ProcessIpmContent() {
  std::lock_guard lock(state_lock());
  UiUpdateState state = LoadState();
  const auto current = static_cast<State>(state.contentState);
  // A running download or apply is not disturbed. The retry entry replaces an earlier one and
  // leads through OnSchedule and a new request back to this method.
  if (current == State::kInProgress) {
    ORU_TRACE(tracer(), 700, << "Update in progress, schedule retry");
    bl::IScheduler* scheduler = GetInterfaceLazy(m_scheduler);
    scheduler->Remove(kUpdatableUiRetryScheduleId);
    bl::Schedule schedule(kUpdatableUiRetryScheduleId, "UpdatableUiRetrySchedule");
    schedule.StartAfter(kUpdatableUiRetryDelay);
    oru::CheckResult(scheduler->Add(schedule), kSource, __LINE__);
    return;
  }
  // The states that wait for a restart or a reboot are left by OnGuiReady or CheckStateOnStartup;
  // starting anything before that would mix two sets of files.
  if (current != State::kNone && current != State::kUpdateApplied) {
    ORU_TRACE(tracer(), 700, << "Waiting to get consistent state");
    return;
  }
  UiUpdateContent selected;
  if (!SelectContent(state.skippedContents, &selected)) {
    ORU_TRACE(tracer(), 700, << "No update content");
    // An applied update whose content was withdrawn, has expired or was skipped is taken back. The
    // rollback saves its own copy of the record, so the one held here must not be saved
    // afterwards.
    if (current == State::kUpdateApplied) RollbackUpdate("RollbackByNoContent", true);
    return;
  }
  ORU_TRACE(tracer(), 700, << "Current selected ui update " << selected.contentId << ", expires on "
                           << oru::detail::FileTimeValue(selected.expirationDate));
  state = LoadState();
  if (state.contentState == static_cast<uint32_t>(State::kNone)) {
    AddEvent(u"IpmContentUpdated", selected.contentId);
    ORU_TRACE(tracer(), 700, << "Will download new content");
    DownloadUpdate(state, selected);
  } else if (state.contentState == static_cast<uint32_t>(State::kUpdateApplied)) {
    ORU_TRACE(tracer(), 700, << "Current applied ui update " << state.contentId);
    // The same id means the update is already in place. A different one only starts the rollback
    // here; the new content is downloaded after the restart, when the state is kNone again.
    if (std::u16string_view(selected.contentId.data(), selected.contentId.size()) !=
        std::u16string_view(state.contentId.data(), state.contentId.size())) {
      AddEvent(u"IpmContentUpdated", selected.contentId);
      ORU_TRACE(tracer(), 700, << "Will rollback previous content");
      RollbackUpdate("RollbackByNewContent", true);
    }
  }
}

bool UpdatableUiManager::SelectContent(const oru::types::vector_t<oru::string16_t>& skipped,
                                       UiUpdateContent* selected) {
  oru::objptr_t<ipm::IContentArray> array;
  const oru::result_t rc =
      GetInterfaceLazy(m_ipm2)->GetCustomizableContent(ipm::serids::kAppConfigSettings, nullptr, array.put());
  // Compared with sOk on purpose: another success code also means there is nothing to choose from.
  if (rc != oru::sOk || !array) return false;
  ipm::ContentHelper helper;
  helper.Attach(array.get());
  if (helper.Size() == 0) return false;

  std::vector<UiUpdateContent> candidates;
  for (uint32_t i = 0; i < helper.Size(); ++i) {
    const oru::anydescrptr_holder_t<> structure = helper.GetContent(i);
    const auto* settings = structure.get<ipm::AppConfigSettings>();
    // One content of another type must not end the selection of the rest.
    if (settings == nullptr) {
      ORU_TRACE(tracer(), 300, << "Skipped content " << i << " of unexpected type");
      continue;
    }
    const oru::string16_t id = Wide(std::string_view(settings->contentId.data(), settings->contentId.size()));
    if (!IsSafeContentId(std::u16string_view(id.data(), id.size()))) {
      ORU_TRACE(tracer(), 300, << "Skipped content with unsafe id: " << id);
      continue;
    }
    // Records that interface settings were present even when their date was bad, so the check
    // after the loop reports only contents with no such settings at all.
    bool any = false;
    for (const oru::anydescrptr_holder_t<>& value : settings->settings) {
      const auto* ui = value.get<ipm::UpdatableUiSettings>();
      if (ui == nullptr) continue;
      any = true;
      UiUpdateContent candidate{id, ui->url, ui->sha256, 0};
      const std::string_view date(ui->expirationDate.data(), ui->expirationDate.size());
      if (!ParseExpirationDate(date, &candidate.expirationDate)) {
        ORU_TRACE(tracer(), 300, << "Skipped content " << id << " with bad expiration date: " << ui->expirationDate);
        continue;
      }
      candidates.push_back(std::move(candidate));
    }
    if (!any) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kSource, __LINE__, "!anyUpdatableUiSettings.empty()",
                                             oru::eUnexpected);
    }
  }
  // One time serves the whole pass. The first candidate in the service's order that is neither
  // expired nor skipped wins; a date equal to now already counts as expired, and selected is left
  // alone when none fits.
  const uint64_t now = NowUtc();
  for (UiUpdateContent& candidate : candidates) {
    if (candidate.expirationDate <= now) continue;
    const std::u16string_view id(candidate.contentId.data(), candidate.contentId.size());
    const bool is_skipped = std::any_of(skipped.begin(), skipped.end(), [&](const oru::string16_t& s) {
      return std::u16string_view(s.data(), s.size()) == id;
    });
    if (is_skipped) continue;
    *selected = std::move(candidate);
    return true;
  }
  return false;
}

// ---- download and apply ----

void UpdatableUiManager::DownloadUpdate(UiUpdateState& state, const UiUpdateContent& content) {
  // Neither of these two early returns has touched the record, so it stays in kNone and later
  // content can try again.
  if (!m_http) {
    ORU_TRACE(tracer(), 300, << "No http client");
    return;
  }
  if (IsUpdaterRunning()) {
    ORU_TRACE(tracer(), 700, << "Updater is running");
    return;
  }
  // Stored before any work starts, because OnDownloadCompleted and ApplyUpdate reload the record
  // and give up unless it says kInProgress. It also lets the next startup find an interrupted
  // download.
  state.contentState = static_cast<uint32_t>(State::kInProgress);
  state.contentId = content.contentId;
  state.expirationDate = content.expirationDate;
  SaveState(state);
  try {
    StartDownload(state, content);
  } catch (...) {
    // Left InProgress, every later content would only set the retry.
    UiUpdateState now = LoadState();
    // The record is loaded again because ApplyUpdate may have moved it on before throwing; a state
    // such as kUpdateWaitingRestart has to stay.
    if (now.contentState == static_cast<uint32_t>(State::kInProgress)) {
      EndInProgress(now);
      SaveState(now);
    }
    throw;
  }
}

void UpdatableUiManager::StartDownload(UiUpdateState& state, const UiUpdateContent& content) {
  UiUpdateStorage storage(locator(), tracer(), content.contentId);
  const bool present = ::win32::GetFileAttributesW(storage.GetPackagePath().c_str()) != ::win32::INVALID_FILE_ATTRIBUTES;
  // A package left by an earlier run is reused only if its digest matches the expected one;
  // otherwise the download below overwrites it.
  if (present && DigestsMatch(storage.GetPackageHash(), content.sha256)) {
    ORU_TRACE(tracer(), 700, << "Data for " << content.contentId << " already downloaded");
    ApplyUpdate(content);
    return;
  }
  if (!StartsWithHttps(content.url)) {
    ORU_TRACE(tracer(), 300, << "Refused to download update from " << content.url << ": not an https address");
    AddEvent(u"UpdateDownloadFailed", state.contentId);
    // Back to kNone rather than left in progress, so other content can still be processed.
    ResetState(state);
    SaveState(state);
    return;
  }
  const oru::string16_t path = storage.GetPackagePath();
  // Always a new file: what a stopped download left must not stay in the way.
  oru::objptr_t<oru::IIO> file;
  oru::CheckResult(oru::GetInterfaceChecked<oru::IFileFactory>(locator())
                       ->Open(path.c_str(), oru::IFileFactory::kWrite, kShareRead, kCreateAlways, 0, file.put()),
                   kSource, __LINE__);
  ORU_TRACE(tracer(), 700, << "Downloading update from " << content.url << " to " << path);
  AddEvent(u"UpdateDownloadStarted", state.contentId);
  const product_platform::SelfPtr self = GetSelfPtr();
  HttpRequestOptions options;
  // The handler owns copies of the content and the file reference, since it may run long after
  // this method has returned; it is mutable because it gives up that file reference.
  m_http->Request(
      content.url, options, file.get(),
      [this, self, content, file](oru::result_t result, const oru::string8_t&, const oru::string16_t&) mutable {
        file->Flush();
        // The file is flushed and let go before the completion is handled, which computes the
        // digest of the same package. It is closed even when the manager no longer exists.
        file.reset();
        const auto alive = self.lock();
        // Members may be used only past this point; the locked reference keeps the manager alive
        // for the rest of the handler.
        if (!alive) return;
        try {
          OnDownloadCompleted(result, content);
        } catch (...) {
          ManageCurrentException();
        }
      },
      [](uint64_t, uint64_t, uint32_t) {});
}

void UpdatableUiManager::OnDownloadCompleted(oru::result_t result, const UiUpdateContent& content) {
  std::lock_guard lock(state_lock());
  UiUpdateState state = LoadState();
  // A late answer for a download that was ended in the meantime must not change the newer state.
  if (state.contentState != static_cast<uint32_t>(State::kInProgress)) return;
  try {
    if (result < 0) {
      AddEvent(u"UpdateDownloadFailed", state.contentId);
      ORU_TRACE(tracer(), 300, << "Failed to download update from " << content.url << ", rc: "
                               << oru::detail::HexValue32(result));
      ResetState(state);
      SaveState(state);
      return;
    }
    const oru::string8_t calculated = UiUpdateStorage(locator(), tracer(), content.contentId).GetPackageHash();
    // An empty digest is refused before the comparison, so a package that could not be hashed
    // never matches content that has no digest either.
    if (calculated.empty() || !DigestsMatch(calculated, content.sha256)) {
      ORU_TRACE(tracer(), 300, << "Downloaded data not match. Expected: " << Printable(content.sha256)
                               << ", calculated: " << calculated);
      AddEvent(u"UpdateDownloadFailed", state.contentId);
      ResetState(state);
      SaveState(state);
      return;
    }
  } catch (...) {
    UiUpdateState now = LoadState();
    // Covers a failure while the result was being recorded: only a record still in progress is
    // ended, and the exception goes on to the caller.
    if (now.contentState == static_cast<uint32_t>(State::kInProgress)) {
      EndInProgress(now);
      SaveState(now);
    }
    throw;
  }
  // Applying happens in a separate task, so the HTTP completion can return and the lock held here
  // is released. The content is captured by value because the reference ends with the completion.
  const oru::result_t planned = ExecuteAsync([this, content] {
    try {
      ApplyUpdate(content);
    } catch (...) {
      // The exception has already released ApplyUpdate's lock, so it is taken again to load, end
      // and save the record as one step.
      std::lock_guard lock(state_lock());
      UiUpdateState now = LoadState();
      if (now.contentState == static_cast<uint32_t>(State::kInProgress)) {
        EndInProgress(now);
        SaveState(now);
      }
      throw;
    }
  });
  if (oru::Succeeded(planned)) return;
  // The core took no apply: left InProgress, every later content would only
  // set the retry.
  ORU_TRACE(tracer(), 300, << "Update " << content.contentId << " not applied: "
                           << oru::detail::HexValue32(planned));
  UiUpdateState now = LoadState();
  if (now.contentState == static_cast<uint32_t>(State::kInProgress)) {
    EndInProgress(now);
    SaveState(now);
  }
}

void UpdatableUiManager::ApplyUpdate(const UiUpdateContent& content) {
  std::lock_guard lock(state_lock());
  UiUpdateState state = LoadState();
  // Another path may have ended the update between the download and this task, in which case the
  // files are left alone.
  if (state.contentState != static_cast<uint32_t>(State::kInProgress)) {
    ORU_TRACE(tracer(), 500, << "Unexpected state before apply " << state.contentState);
    AddEvent(u"UpdateFailed", state.contentId);
    return;
  }
  oru::objptr_t<IProductModulesUpdateLock> modules_lock;
  const oru::result_t locked = GetInterfaceLazy(m_modules_lock)->AcquireLock(modules_lock.put());
  // Product files are replaced only under the modules lock. Without it the update is dropped and
  // its data removed, so a later content event has to start over.
  if (oru::Failed(locked) || !modules_lock) {
    ORU_TRACE(tracer(), 300, << "Failed to lock product patch");
    AddEvent(u"UpdateFailed", state.contentId);
    ResetState(state);
    SaveState(state);
    FinishEvents();
    return;
  }
  // Gives the modules lock back on each way out, exceptions included. It is declared after
  // modules_lock and therefore destroyed first, while the lock object still exists.
  struct Release {
    IProductModulesUpdateLock* lock;
    ~Release() { lock->ReleaseLock(); }
  } release{modules_lock.get()};

  AddEvent(u"UpdateApplyStarted", state.contentId);
  UiUpdateStorage storage(locator(), tracer(), content.contentId);
  const UiUpdateApplyResult result = storage.Apply();
  if (result == UiUpdateApplyResult::kApplied) {
    ORU_TRACE(tracer(), 700, << "Applied content " << state.contentId);
    state.contentState = static_cast<uint32_t>(State::kUpdateWaitingRestart);
    // The setting is read before it is switched off, and saved with the new state before the
    // registry changes. If a later step throws, the record still says what a rollback has to
    // restore, and the handlers that end a kInProgress update leave it alone.
    state.wasTfuEnabled = IsVersionUpdateEnabled();
    SaveState(state);
    SetVersionUpdateEnabled(false);
    AddEvent(u"UpdateWaitingRestart", state.contentId);
    // The persistent plan removes the update at its expiry even if no new content arrives.
    SetRollbackSchedule(content.expirationDate);
    SaveState(state);
    GetInterfaceLazy(m_reboot_manager)->NotifyRestartListeners();
  } else {
    AddEvent(u"UpdateFailed", state.contentId);
    ORU_TRACE(tracer(), 300, << "Failed to apply update from " << storage.GetPackagePath() << ", result: "
                             << static_cast<uint32_t>(result));
    // The outcome decides what has to be waited for: kFailed clears the data at once,
    // kFailedRestored waits for a restart, and the remaining failure waits for a reboot and keeps
    // its data until then.
    if (result == UiUpdateApplyResult::kFailed) {
      ResetState(state);
    } else if (result == UiUpdateApplyResult::kFailedRestored) {
      AddEvent(u"RollbackWaitingRestart", state.contentId);
      state.contentState = static_cast<uint32_t>(State::kRollbackWaitingRestart);
    } else {
      AddEvent(u"RollbackWaitingReboot", state.contentId);
      state.contentState = static_cast<uint32_t>(State::kRollbackWaitingReboot);
    }
    SaveState(state);
  }
  FinishEvents();
}

// ---- rollback ----

void UpdatableUiManager::RollbackUpdate(const char* reason, bool notify) {
  // Rolls back only from kUpdateApplied, so overlapping reasons are harmless: if a crash has
  // already moved the record to kRollbackWaitingRestart, the expiry schedule finds that state and
  // only traces it.
  std::lock_guard lock(state_lock());
  UiUpdateState state = LoadState();
  if (state.contentState != static_cast<uint32_t>(State::kUpdateApplied)) {
    ORU_TRACE(tracer(), 500, << "Rollback not needed in state " << state.contentState);
  } else {
    DoRollback(state, reason, notify);
  }
  SaveState(state);
}

// Restores the product files and records which kind of restart has to finish the job. The id and
// the saved update setting stay in the record, because FinishRollback needs both later.
void UpdatableUiManager::DoRollback(UiUpdateState& state, const char* reason, bool notify) {
  AddEvent(Wide(reason).c_str(), state.contentId);
  ORU_TRACE(tracer(), 700, << "Will rollback update " << state.contentId);
  const oru::result_t rc = UiUpdateStorage(locator(), tracer(), state.contentId).Rollback();
  // Only sOk means that an interface restart is enough; each other code, failures included, waits
  // for a reboot.
  if (rc == oru::sOk) {
    AddEvent(u"RollbackWaitingRestart", state.contentId);
    state.contentState = static_cast<uint32_t>(State::kRollbackWaitingRestart);
  } else {
    AddEvent(u"RollbackWaitingReboot", state.contentId);
    state.contentState = static_cast<uint32_t>(State::kRollbackWaitingReboot);
  }
  // Saved before the registry is written. If that write throws, the files are already known to be
  // rolled back, and FinishRollback compares and restores the setting again.
  SaveState(state);
  SetVersionUpdateEnabled(state.wasTfuEnabled);
  FinishEvents();
  if (notify) GetInterfaceLazy(m_reboot_manager)->NotifyRestartListeners();
}

// Ends a rollback in memory: reports it if asked, restores the update setting and clears the data.
// The event comes before ResetState, which empties the id, and the caller has to save the record.
void UpdatableUiManager::FinishRollback(UiUpdateState& state, bool report) {
  if (report) AddEvent(u"RollbackDone", state.contentId);
  // Writes to the registry only when the current setting differs from the remembered one.
  if (IsVersionUpdateEnabled() != state.wasTfuEnabled) SetVersionUpdateEnabled(state.wasTfuEnabled);
  ResetState(state);
}

// A half-applied update's product files are restored from its rollback
// copies before its data goes; when that has to wait for the reboot the data
// (the copies the boot-time moves take) stays until then.
void UpdatableUiManager::EndInProgress(UiUpdateState& state) {
  if (!state.contentId.empty()) {
    UiUpdateStorage storage(locator(), tracer(), state.contentId);
    const oru::string16_t copies = storage.GetUpdateStoragePath(kRollbackFolder);
    // The copies folder shows that applying had begun. Rollback is called only when it exists, so
    // a download that never got that far goes straight to the cleanup.
    if (::win32::GetFileAttributesW(copies.c_str()) != ::win32::INVALID_FILE_ATTRIBUTES &&
        storage.Rollback() != oru::sOk) {
      state.contentState = static_cast<uint32_t>(State::kRollbackWaitingReboot);
      return;
    }
  }
  FinishRollback(state, false);
}

// Brings the stored state in line with the fact that the product has just started. It runs with
// the state lock held by OnDelayedStartup and saves the record once at the end, whichever case
// applied.
void UpdatableUiManager::CheckStateOnStartup(bool startup_flag) {
  UiUpdateState state = LoadState();
  ORU_TRACE(tracer(), 700, << "State on startup: " << state.contentState);
  switch (static_cast<State>(state.contentState)) {
    case State::kInProgress:
      EndInProgress(state);
      break;
    case State::kUpdateWaitingRestart:
      // The product start counts as the awaited restart. OnGuiReady makes the same step, and
      // whichever runs first reports the event, since the other then finds kUpdateApplied.
      AddEvent(u"UpdateApplied", state.contentId);
      state.contentState = static_cast<uint32_t>(State::kUpdateApplied);
      break;
    case State::kRollbackWaitingRestart:
      FinishRollback(state, true);
      break;
    case State::kRollbackWaitingReboot:
      // With the flag false the state stays as it is: the reboot may still be to come, and
      // finishing now would delete the copies it needs.
      if (startup_flag) FinishRollback(state, true);
      break;
    case State::kUpdateApplied:
      ORU_TRACE(tracer(), 700, << "Conent " << state.contentId << " active until "
                               << oru::detail::FileTimeValue(state.expirationDate));
      // Planned again from the stored date at each start, which replaces the earlier entry; a
      // record without an expiry date gets no plan.
      if (state.expirationDate != kNoExpirationDate) SetRollbackSchedule(state.expirationDate);
      break;
    default:
      break;
  }
  SaveState(state);
  FinishEvents();
}

}  // namespace updates
