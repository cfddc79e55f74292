/*
 * Turns user-interface events and settings changes into statistics records. Each event method
 * builds a record and hands it to Accept, which asks for permission, stamps the time, queues the
 * record in the cache and shows it to an optional sink. Init must succeed first, since events are
 * refused until it sets m_initialized. Settings comparisons end in ReportSettingsDiffs, which
 * feeds the same path with one event per difference. The flushing schedule and the stop of the
 * product empty the cache. m_settings_lock guards the permission checker, the tracked services,
 * the queue limit and the timeout.
 */
#include "statistics/ui_statistics_logic.h"

#include <cctype>
#include <string>

#include "core/framework/logic_declaration.h"
#include "runtime/belvok_abi.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/belvok_settings_comparer.h"
#include "statistics/belvok_structures.h"
#include "statistics/service_settings_reader.h"

namespace statistics::ui {

namespace {

using oru::detail::CheckLocation;
using oru::variant_t;

constexpr int32_t kNotReadyLine = 468;
constexpr int32_t kCheckerLine = 260;
constexpr uint32_t kServiceManagerLine = 393;
constexpr uint32_t kStoredSettingsLine = 396;
constexpr uint64_t kUnitsPerSecond = 10'000'000;

// Permission is asked with the id of the packet type, while Accept gives the sink the id of the
// record type; the two must not be mixed up.
constexpr uint32_t kPageStatistics = oru::SerObjTraits<PageViewStatistics>::eIID;
constexpr uint32_t kClickStatistics = oru::SerObjTraits<ClickEventStatistics>::eIID;
constexpr uint32_t kAlertStatistics = oru::SerObjTraits<AlertStatistics>::eIID;
constexpr uint32_t kSettingsStatistics = oru::SerObjTraits<SettingsChangedStatistics>::eIID;
constexpr uint32_t kNotificationStatistics = oru::SerObjTraits<NotificationStatistics>::eIID;

// The older framework's UTC now as a Windows file time; 0 without a clock.
uint64_t CurrentFileTime() noexcept {
  const auto now = reinterpret_cast<belvok::DateTimeFunction>(bv_oru::GetKernelFunction(belvok::kDateTimeUtcNow));
  uint64_t ticks = 0;
  if (now == nullptr || now(&ticks) < 0) return 0;
  return TicksToMicroseconds(ticks);
}

void AddDiff(SettingsDiffs& out, const char* name, variant_t old_value = variant_t(),
             variant_t new_value = variant_t()) {
  out.push_back(SettingsDiff{oru::string8_t(name), std::move(old_value), std::move(new_value)});
}

}  // namespace

constinit const product_platform::LogicRegistration kUiStatisticsRegistration =
    product_platform::DeclareLogic<UiStatisticsLogic, product_platform::Requires<bl::IScheduler>,
                                   product_platform::MayUse<IUiStatisticsRecordSink>>({.clsid = kUiStatisticsClassId});

// Only the last part of the path counts, without its index, case, '_' or '-'. "Proxy.User_Name[0]"
// becomes "User_Name[0]", then "User_Name", then "username", and matches. The test is for a
// substring, so "AccessTokenLifetime" matches as well.
bool NamesCredential(const oru::string8_t& path) {
  std::string last(path.c_str());
  const size_t cut = last.find_last_of(".: ");
  if (cut != std::string::npos) last.erase(0, cut + 1);
  const size_t bracket = last.find('[');
  if (bracket != std::string::npos) last.erase(bracket);
  std::string folded;
  for (const char c : last) {
    if (c == '_' || c == '-') continue;
    // tolower is undefined for most negative values, so a char beyond ASCII has to pass through
    // unsigned char first.
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  for (const char* word : {"password", "username", "login", "credential", "token", "secret"}) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

// Members are initialised in the order the class declares them, not in the order written here, so
// m_provider must be declared before m_sender and m_sender before m_cache. The provider is shared:
// Init refreshes the same object the packet sender reads.
UiStatisticsLogic::UiStatisticsLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "ui_stat"),
      m_provider(std::make_shared<ProductInfoProvider>(MakeProductInfoSources())),
      m_sender(std::make_shared<OwnedInterfaceRef>(
          OwnedInterfaceRef{oru::objptr_t<oru::IServiceLocator>::share(locator()), m_provider})),
      m_cache(std::make_shared<UIStatCache>(m_sender)) {}

void UiStatisticsLogic::AcquireDependencies() {
  Scheduler();
  RecordSink();
}

bl::IScheduler* UiStatisticsLogic::Scheduler() { return GetInterfaceLazy(m_scheduler); }
IUiStatisticsRecordSink* UiStatisticsLogic::RecordSink() { return GetOptionalInterfaceLazy(m_record_sink); }

bool UiStatisticsLogic::IsFeatureAllowed(uint32_t statistics_id) {
  // The acquire pairs with the release in Init: a thread that sees the flag also sees the checker,
  // the refreshed provider and the applied settings.
  if (m_initialized.load(std::memory_order_acquire) == 0) {
    const CheckLocation location{kUiStatisticsSource, kNotReadyLine, "oru::AtomicRead(&m_isInited)", "bool"};
    ORU_TRACE(tracer(), 300, << location << "result = false" << "Statistics gathering isn't ready");
    return false;
  }
  licensing::agreements::IPermissionChecker* checker;
  {
    std::lock_guard hold(m_settings_lock);
    // Only the pointer is read under the lock; IsPermitted runs outside it, so a slow check does
    // not hold up settings changes.
    checker = m_permission_checker.get();
  }
  // Set once before the flag and never cleared while the logic lives.
  const oru::result_t rc = checker != nullptr ? checker->IsPermitted(statistics_id) : oru::eUnexpected;
  if (rc < 0)
    ORU_TRACE(tracer(), 300, << "IsFeatureAllowed error " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
  // Only exactly 0 allows. A positive answer refuses without the trace above, a negative one
  // refuses with it.
  return rc == 0;
}

// Returns 1 for a refused record and 0 for one taken in; neither is negative, so a refusal does
// not look like an error. The time is set first so that the cache and the sink see the same one.
// Add may send a full queue on the calling thread before the sink is told.
template <class Record>
oru::result_t UiStatisticsLogic::Accept(uint32_t statistics_id, const char* refusal, Record& record) {
  if (!IsFeatureAllowed(statistics_id)) {
    ORU_TRACE(tracer(), 700, << refusal);
    return 1;
  }
  record.time.value = CurrentFileTime();
  m_cache->Add(record);
  if (IUiStatisticsRecordSink* sink = RecordSink()) {
    oru::objptr_t<IUiStatisticsRecordSink> held = oru::objptr_t<IUiStatisticsRecordSink>::share(sink);
    // The sink gets a pointer to the caller's local record, valid only during this call; a sink
    // that needs it later must copy it. held keeps the sink alive meanwhile.
    held->OnRecord(TypedRecordRef{&record, oru::SerObjTraits<Record>::eIID, 0});
  }
  return 0;
}

oru::result_t UiStatisticsLogic::PageNavigationEvent(const oru::string8_t& page_id) {
  ORU_TRACE(tracer(), 700, << "PageNavigationEvent");
  PageEvent record;
  record.page_id = page_id;
  return Accept(kPageStatistics, "PageViewStatistics gathering is disallowed", record);
}

// Inside this class the plain name ClickEvent means the method, so the record type needs its full
// qualification; AlertEvent and NotificationEvent do the same.
oru::result_t UiStatisticsLogic::ClickEvent(const oru::string8_t& control_id) {
  ORU_TRACE(tracer(), 700, << "ClickEvent : " << control_id);
  ::statistics::ui::ClickEvent record;
  record.control_id = control_id;
  return Accept(kClickStatistics, "ClickEventStatistics gathering is disallowed", record);
}

oru::result_t UiStatisticsLogic::AlertEvent(const AlertDescription& alert, const oru::types::vector_t<uint8_t>& data) {
  ORU_TRACE(tracer(), 700, << "AlertEvent");
  // Checked before the record is built, so oversized data is never copied. Exactly
  // kMaxEventDataSize bytes still pass, and the answer is the same 1 as for a missing permission.
  if (data.size() > kMaxEventDataSize) {
    ORU_TRACE(tracer(), 300, << "AlertEvent refused: data of " << static_cast<uint32_t>(data.size()) << " bytes");
    return 1;
  }
  ::statistics::ui::AlertEvent record;
  record.name = alert.name;
  record.taskType = alert.task_type;
  record.detectDanger = alert.detected_danger;
  record.resultAction = alert.result_action;
  record.data = data;
  return Accept(kAlertStatistics, "AlertStatistics gathering is disallowed", record);
}

oru::result_t UiStatisticsLogic::SettingsChangeEvent(const oru::string8_t& name, const oru::variant_t& old_value,
                                                     const oru::variant_t& new_value) {
  ORU_TRACE(tracer(), 700, << "SettingsChangeEvent [" << name << "]");
  SettingsChangedEvent record;
  record.name = name;
  record.old_value = old_value;
  record.new_value = new_value;
  return Accept(kSettingsStatistics, "SettingsChangedStatistics gathering is disallowed", record);
}

oru::result_t UiStatisticsLogic::NotificationEvent(uint32_t notification_id,
                                                   const oru::types::vector_t<uint8_t>& data) {
  ORU_TRACE(tracer(), 700, << "NotificationEvent");
  if (data.size() > kMaxEventDataSize) {
    ORU_TRACE(tracer(), 300,
              << "NotificationEvent refused: data of " << static_cast<uint32_t>(data.size()) << " bytes");
    return 1;
  }
  ::statistics::ui::NotificationEvent record;
  record.notification_id = notification_id;
  record.data = data;
  return Accept(kNotificationStatistics, "NotificationStatistics gathering is disallowed", record);
}

oru::result_t UiStatisticsLogic::SetTrackedServices(const bl_lib::Text16List& names) {
  try {
    // Copied before the lock is taken, so a throwing copy leaves the old list in place and the
    // lock is held only for the move. The new list replaces the old one; an empty one ends the
    // tracking.
    bl_lib::Text16List copy(names);
    std::lock_guard hold(m_settings_lock);
    m_tracked_services = std::move(copy);
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

void UiStatisticsLogic::OnInitialization(void*) { Init(); }

// Can be repeated: after a failure the flag stays 0 and the next call tries again, while a checker
// already found is kept. The inner block gives up m_settings_lock before ApplySettings, which
// takes it itself.
void UiStatisticsLogic::Init() {
  {
    std::lock_guard hold(m_settings_lock);
    if (!m_permission_checker) {
      licensing::agreements::IPermissionChecker* checker = nullptr;
      const oru::result_t rc = oru::GetInterface(locator(), &checker);
      // Any result but 0 counts as failure here, even a positive one, so a checker that came with
      // it has to be released by hand.
      if (rc != 0 || checker == nullptr) {
        if (checker != nullptr) checker->Release();
        const CheckLocation location{kUiStatisticsSource, kCheckerLine,
                                     "oru::GetInterface(GetServiceLocator(), m_permissionChecker.Ref())",
                                     "((oru::sOk) == _result)"};
        ORU_TRACE(tracer(), 300, << location << "result = " << oru::detail::MakeResultFormatter(rc));
        return;
      }
      m_permission_checker.attach(checker);
    }
  }
  m_provider->UpdateDynamic();
  m_provider->Refresh();
  ApplySettings();
  // Stored when everything IsFeatureAllowed and Accept rely on is in place, and before the
  // subscribers are called, so a subscriber can already record an event from OnInitialized.
  m_initialized.store(1, std::memory_order_release);
  ORU_TRACE(tracer(), 700, << "statistics initialization finished");
  m_init_subscribers.Walk([](IUiStatisticsInitEvents* sink) { sink->OnInitialized(); });
}

// Runs under m_settings_lock and takes each queue's lock inside SetLimits, so the order is
// settings before queue. Without a scheduler the limits are still set.
void UiStatisticsLogic::ApplySettings() {
  std::lock_guard hold(m_settings_lock);
  ORU_TRACE(tracer(), 700,
            << "Apply settings: UIStatFlushing with timeout = " << m_timeout
            << " seconds, CacheAmount = " << m_cache_amount);
  bl::IScheduler* scheduler = Scheduler();
  if (scheduler != nullptr) {
    bl::Schedule schedule(kUiStatFlushingScheduleId, kUiStatFlushingScheduleName);
    // Widened before multiplying: 60 seconds give 600,000,000 units, but a 32-bit product would
    // wrap from 430 seconds on. The first start and the period use the same timeout.
    schedule.StartAfter(uint64_t{m_timeout} * kUnitsPerSecond);
    if (schedule.record() != nullptr) schedule.record()->period_seconds = m_timeout;
    scheduler->Add(schedule);
  }
  m_cache->SetLimits(m_cache_amount);
}

void UiStatisticsLogic::OnSettingsSet(const cBLSettings* settings) {
  if (settings == nullptr) return;
  std::lock_guard hold(m_settings_lock);
  m_cache_amount = settings->word127;
  m_timeout = settings->word128;
}

void UiStatisticsLogic::OnSettingsChanged(const cSerializable*, const cSerializable* new_settings) {
  // IsBasedOn has to be asked before the static_cast, which checks nothing at run time.
  if (new_settings == nullptr || !new_settings->IsBasedOn(cBLBaseSettings::eIID)) return;
  const auto* settings = static_cast<const cBLBaseSettings*>(new_settings);
  bool changed;
  {
    std::lock_guard hold(m_settings_lock);
    changed = m_cache_amount != settings->word127 || m_timeout != settings->word128;
    m_cache_amount = settings->word127;
    m_timeout = settings->word128;
  }
  // Called after the lock is released, since ApplySettings takes it again. An update that leaves
  // both values alone does not touch the schedule.
  if (changed) ApplySettings();
}

void UiStatisticsLogic::OnSchedule(uint32_t id) {
  if (id == kUiStatFlushingScheduleId) FlushByTimeout();
}

void UiStatisticsLogic::FlushByTimeout() {
  ORU_TRACE(tracer(), 700, << "UI statistics flushed by timeout");
  m_cache->FlushAll();
}

void UiStatisticsLogic::OnProductGoingToStop() {
  if (bl::IScheduler* scheduler = Scheduler()) scheduler->Remove(kUiStatFlushingScheduleId);
  FlushByTimeout();
}

// Compares the settings the manager still returns with those in the new configuration, so it must
// run before the store. Untracked services return at once; for tracked ones a failed lookup
// throws, and the caller has to expect that.
void UiStatisticsLogic::CustomizeOruServiceConfigurationOnStore(const oru::string16_t& service_name,
                                                                const OruServiceConfiguration& configuration) {
  {
    std::lock_guard hold(m_settings_lock);
    bool tracked = false;
    for (const oru::string16_t& name : m_tracked_services) {
      if (name == service_name) {
        tracked = true;
        break;
      }
    }
    if (!tracked) return;
  }
  ORU_TRACE(tracer(), 700, << "CustomizeOruServiceConfigurationOnStore for " << service_name);
  IServiceSettingsByName* manager = nullptr;
  const oru::result_t got = oru::GetInterface(locator(), &manager);
  oru::objptr_t<IServiceSettingsByName> held(manager);
  if (got < 0 || manager == nullptr) {
    throw oru::CheckResultFailedException(kUiStatisticsSource, kServiceManagerLine,
                                          got < 0 ? got : oru::eUnexpected);
  }
  oru::anydescrptr_holder_t<> stored;
  const oru::result_t read = manager->GetServiceSettings(service_name.c_str(), &stored);
  if (read < 0) throw oru::CheckResultFailedException(kUiStatisticsSource, kStoredSettingsLine, read);
  ::IMetaInfoProvider* meta = nullptr;
  const oru::result_t got_meta = oru::GetInterface(locator(), &meta);
  oru::objptr_t<::IMetaInfoProvider> held_meta(meta);
  if (got_meta < 0 || meta == nullptr)
    throw oru::GetInterfaceException(::IMetaInfoProvider::iid, oru::kObjClientSource, oru::kObjClientLine,
                                     got_meta < 0 ? got_meta : oru::eNoInterface);
  const SettingsDiffs diffs = GetSettingsDiffs(tracer(), allocator(), meta, stored, configuration.settings);
  ReportSettingsDiffs(oru::text::Utf16ToMultiByte(service_name), diffs);
}

void UiStatisticsLogic::OnSettingsChangedByUIAsync(const char* task_name, const cProfileConfig* old_settings,
                                              const cProfileConfig* new_settings) {
  ORU_TRACE(tracer(), 700, << "Received event: product settings modified with GUI");
  if (old_settings == nullptr || new_settings == nullptr) return;
  SettingsDiffs diffs;
  CompareTaskSettings(*old_settings, *new_settings, diffs);
  ReportSettingsDiffs(oru::string8_t(task_name != nullptr ? task_name : ""), diffs);
}

void UiStatisticsLogic::CompareTaskSettings(const cProfileConfig& old_settings, const cProfileConfig& new_settings,
                                            SettingsDiffs& out) {
  out.clear();
  // Compared as truth values, so two different non-zero values are no difference.
  const bool was_enabled = old_settings.enabled != 0;
  const bool is_enabled = new_settings.enabled != 0;
  if (was_enabled != is_enabled) AddDiff(out, "enabled", variant_t(was_enabled), variant_t(is_enabled));
  if (old_settings.level != new_settings.level)
    AddDiff(out, "level", variant_t(old_settings.level), variant_t(new_settings.level));
  // A new mode hides a new type: if both change, only schedule_mode is reported.
  if (old_settings.schedule.scheduleMode != new_settings.schedule.scheduleMode) {
    AddDiff(out, "schedule_mode", variant_t(old_settings.schedule.scheduleMode),
            variant_t(new_settings.schedule.scheduleMode));
  } else if (old_settings.schedule.scheduleType != new_settings.schedule.scheduleType) {
    AddDiff(out, "schedule_type", variant_t(old_settings.schedule.scheduleType),
            variant_t(new_settings.schedule.scheduleType));
  }
  // A negative Compare is taken as a difference. runas and smode are reported by name alone,
  // without values.
  if (belvok_structures::Compare(&old_settings.runas, &new_settings.runas) < 0) AddDiff(out, "runas");
  if (belvok_structures::Compare(&old_settings.smode, &new_settings.smode) < 0) AddDiff(out, "smode");
  const cSerializable* old_own = old_settings.settings.get();
  const cSerializable* new_own = new_settings.settings.get();
  if (old_own == nullptr && new_own == nullptr) return;
  // With settings on one side only there is nothing to compare field by field, so the whole part
  // is reported by name.
  if (old_own == nullptr || new_own == nullptr) {
    AddDiff(out, "settings");
    return;
  }
  if (belvok_structures::Compare(old_own, new_own) >= 0) return;
  const SettingsDiffs own = GetBelvokSettingsDiffs(old_own, new_own);
  out.insert(out.end(), own.begin(), own.end());
}

// Sends one event per difference, named "Scan: level" for owner "Scan" and difference "level". The
// credential test looks at diff.name without the prefix. The results are ignored, so a refused
// event does not stop the rest.
void UiStatisticsLogic::ReportSettingsDiffs(const oru::string8_t& owner, const SettingsDiffs& diffs) {
  if (diffs.empty()) return;
  const std::string prefix = std::string(owner.c_str()) + ": ";
  for (const SettingsDiff& diff : diffs) {
    const oru::string8_t name((prefix + diff.name.c_str()).c_str());
    // Credentials leave the machine by name only.
    if (NamesCredential(diff.name)) {
      SettingsChangeEvent(name, variant_t(), variant_t());
    } else {
      SettingsChangeEvent(name, diff.old_value, diff.new_value);
    }
  }
}

}  // namespace statistics::ui
