// The offered new version: where an offer comes from (the in-product
// message service, the TFU campaigns, a test file), how an announcement is
// judged against the stored offer, how the offer is stored and forgotten,
// and when the user is first told of it and reminded.
#include <mutex>
#include <string>
#include <utility>

#include "common/agreements.h"
#include "common/belvok_date_time.h"
#include "common/environment_variables.h"
#include "core/lifecycle/product_state.h"
#include "core/scheduling/scheduler_time.h"
#include "edition/public/format_file_time.h"
#include "platform_utils/lenient_utf8.h"
#include "product_update/product_update.h"
#include "product_update/public/product_update_detail.h"
#include "product_update/public/trace_vocabulary.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/trace_stream.h"
#include "runtime/utf8_text.h"

namespace bl::product_update {
namespace {

constexpr const char* kSource = "zad_platform/src/product_update/product_update";
constexpr uint32_t kFirstNotificationAddLine = 2040;
constexpr uint32_t kRemindLaterAddLine = 2071;
constexpr const char* kNewVersionAvailableFlag = "NewVersionAvailable";
constexpr uint32_t kDefaultRemindInDays = 7;
// The older framework's date-time counts 10-ns units.
constexpr uint64_t kFrameworkMinute = 60ull * 100'000'000;
constexpr uint64_t kFrameworkDay = 24 * 60 * kFrameworkMinute;
constexpr uint64_t kUnixEpochFileTime = 116'444'736'000'000'000;
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000;
constexpr uint64_t kNoTime = ~uint64_t{0};

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

std::string Narrow(std::u16string_view text) { return platform_utils::LenientUtf8(text); }
std::string Narrow(const oru::string16_t& text) { return Narrow(std::u16string_view(text.c_str(), text.size())); }

std::u16string ContentIdOf(const ipm::VerCheck& content) {
  const oru::string16_t wide =
      oru::text::MultiByteToUtf16(std::string_view(content.contentId.c_str(), content.contentId.size()));
  return std::u16string(wide.c_str(), wide.size());
}

oru::variant_t Text(std::u16string_view text) { return oru::variant_t(oru::string16_t(std::u16string(text).c_str())); }
oru::variant_t Text(const oru::string16_t& text) { return oru::variant_t(text); }

// The older framework's date-time as the product's traces print a time.
std::string ForTrace(uint64_t date_time) {
  return Narrow(edition::FormatFileTime(bv_oru::FromBelvokDateTime(date_time)));
}

// The framework's local time now; a clock that cannot say is an error, not
// the year 1.
uint64_t FrameworkNow() {
  const uint64_t now = cDateTime(cDateTime::kLocalNow).value;
  if (now == 0) throw oru::ResultCodeException(kSource, __LINE__, oru::eUnexpected, u"No local time");
  return now;
}

// One-shot: the schedule sink removes it when it runs.
void AddNotificationSchedule(IScheduler* scheduler, uint32_t id, const ProductUpdateScheduleParams& params,
                             uint64_t first_run, uint32_t line) {
  Schedule schedule(id, params.name.c_str());
  ProductUpdateSchedules::ApplyScheduleParams(params, schedule);
  if (bv_oru::ScheduleRecord* record = schedule.record()) record->start_time = first_run;
  const oru::result_t rc = scheduler != nullptr ? scheduler->Add(schedule) : oru::eNoInterface;
  if (oru::Failed(rc)) throw oru::ResultCodeException(kSource, line, rc);
}

// What the in-product message service calls; cut off when the logic goes so
// that a late update never reaches it.
class ContentSink final : public oru::ObjectImpl<ipm::IContentUpdatesSubscriber> {
 public:
  explicit ContentSink(ProductUpdate* logic) : m_logic(logic) {}

  void Detach() noexcept {
    std::lock_guard lock(m_lock);
    m_logic = nullptr;
  }

  oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>& object, bool) override {
    return oru::CallAtBoundary(Tracer(), "OnContentUpdated: ", [&]() -> oru::result_t {
      std::lock_guard lock(m_lock);
      if (m_logic != nullptr) m_logic->OnContentUpdated(object);
      return oru::sOk;
    });
  }
  oru::result_t OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>&) override {
    return oru::CallAtBoundary(Tracer(), "OnContentArrayUpdated: ", [&]() -> oru::result_t {
      std::lock_guard lock(m_lock);
      if (m_logic != nullptr) m_logic->OnContentArrayUpdated();
      return oru::sOk;
    });
  }

 private:
  // Held across the call so that Detach waits for a call in progress; the
  // calls only post events and never come back here.
  std::mutex m_lock;
  ProductUpdate* m_logic;
};

}  // namespace

// --- where offers come from ---

void ProductUpdate::SubscribeToVersionContent() {
  oru::objptr_t<ipm::IContentUpdatesSubscriber> sink;
  {
    std::lock_guard lock(m_lock);
    if (m_versionContentSubscribed) return;
    m_versionContentSubscribed = true;
    ORU_TRACE(tracer(), 700, << "Using real IPM");
    m_contentSink = oru::objptr_t<ipm::IContentUpdatesSubscriber>(new ContentSink(this));
    sink = m_contentSink;
  }
  ipm::IIPMService* ipm = m_services.ipm;
  const oru::result_t rc =
      ipm != nullptr ? ipm->SubscribeToContentUpdates(ipm::serids::kVerCheck, nullptr, sink.get()) : oru::eNoInterface;
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(
        Tracer(), kSource, __LINE__,
        "Get<ipm::IIPMService>()->SubscribeToContentUpdates(ipm::VerCheck::eIID, nullptr, p)", rc);
    return;
  }
  if (m_services.recordContentSubscription) {
    oru::objptr_t<ipm::IIPMService> service = oru::objptr_t<ipm::IIPMService>::share(ipm);
    m_services.recordContentSubscription(
        rc, [service, sink]() -> oru::result_t { return service->UnsubscribeFromContentUpdates(sink.get()); });
  }
}

void ProductUpdate::DetachContentSink() noexcept {
  oru::objptr_t<ipm::IContentUpdatesSubscriber> sink;
  {
    std::lock_guard lock(m_lock);
    sink = std::move(m_contentSink);
  }
  if (sink) static_cast<ContentSink*>(sink.get())->Detach();
}

void ProductUpdate::OnContentUpdated(const oru::anydescrptr_holder_t<>& object) {
  ORU_TRACE(tracer(), 700, << "OnContentUpdated");
  // A configured test file stands for the service's content.
  if (HasProductUpdateTestXmlPath()) return;
  VerCheckEvent event;
  event.contentSource = kContentSourceIpm;
  if (const ipm::VerCheck* content = object.get<ipm::VerCheck>()) event.content = *content;
  OnEvent(std::move(event));
}

void ProductUpdate::OnContentArrayUpdated() { ORU_TRACE(tracer(), 700, << "OnContentArrayUpdated"); }

void ProductUpdate::LoadVersionContent() {
  if (HasProductUpdateTestXmlPath()) {
    VerCheckEvent event;
    event.contentSource = kContentSourceTfu;
    // An untrusted or unreadable file gives the empty offer.
    const oru::result_t rc = LoadTestXml(&event.content);
    ORU_TRACE(tracer(), 700,
              << "LoadTestXml result: " << oru::detail::HexValue32{static_cast<uint32_t>(rc)} << ", contentId: "
              << event.content.contentId.c_str() << ", url: " << Narrow(event.content.distributiveUrl).c_str());
    OnEvent(std::move(event));
    return;
  }
  if (IsProductUpdateTest()) OnUpdateFinished();
  ipm::IIPMService* ipm = m_services.ipm;
  oru::anydescrptr_holder_t<> object;
  bool is_default = false;
  const oru::result_t rc =
      ipm != nullptr ? ipm->GetContent(ipm::serids::kVerCheck, nullptr, &object, &is_default) : oru::eNoInterface;
  const ipm::VerCheck* content = rc == 0 ? object.get<ipm::VerCheck>() : nullptr;
  if (content != nullptr) {
    VerCheckEvent event;
    event.content = *content;
    event.contentSource = kContentSourceIpm;
    OnEvent(std::move(event));
  } else if (rc == 1) {
    ORU_TRACE(tracer(), 700, << "no content");
    VerCheckEvent event;
    event.contentSource = kContentSourceIpm;
    OnEvent(std::move(event));
  } else {
    ORU_TRACE(tracer(), 300, << "Failed to get content, err: " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
  }
}

// --- judging an announcement ---

bool ProductUpdate::IsNewContent(const VerCheckEvent& event) {
  const std::u16string id = ContentIdOf(event.content);
  const uint32_t stored_source = GetUInt32("ContentSource");
  const std::u16string stored_id = GetText("ContentId");
  ORU_TRACE(tracer(), 700,
            << "New content source: " << event.contentSource << ", content id: " << Narrow(id).c_str());
  ORU_TRACE(tracer(), 700,
            << "Existing content source: " << stored_source << ", content id: " << Narrow(stored_id).c_str());
  // An empty announcement withdraws only an offer of its own source.
  if (id.empty()) return event.contentSource == stored_source;
  // The in-product message service outranks the campaigns.
  const bool accepted = (stored_source == 0 || event.contentSource <= stored_source) && id != stored_id;
  if (!accepted) {
    ORU_TRACE(tracer(), 700,
              << "New version has same content id: '" << Narrow(id).c_str() << "', source: " << event.contentSource);
  }
  return accepted;
}

void ProductUpdate::SetPendingContent(const VerCheckEvent& event) {
  std::optional<VerCheckEvent> replaced;
  std::lock_guard lock(m_pendingContentLock);
  replaced = std::exchange(m_pendingContent, event);
}

std::optional<VerCheckEvent> ProductUpdate::pendingContent() {
  std::lock_guard lock(m_pendingContentLock);
  return m_pendingContent;
}

bool ProductUpdate::IsVersionNewer(const VerCheckEvent& event) {
  const std::u16string offered(event.content.newVersion.c_str(), event.content.newVersion.size());
  if (offered.empty()) {
    ORU_TRACE(tracer(), 700, << "New version is empty");
    return false;
  }
  const std::u16string installed = ExpandVariable(u"%ProductVersion%");
  ORU_TRACE(tracer(), 700, << "Checking version " << Narrow(installed).c_str() << " < " << Narrow(offered).c_str());
  const bool newer = IsVersionLess(installed, offered);
  if (!newer) {
    ORU_TRACE(tracer(), 300,
              << "New version not greater, ignoring content " << Narrow(ContentIdOf(event.content)).c_str());
  }
  return newer;
}

// --- the stored offer ---

void ProductUpdate::AcceptContent(const VerCheckEvent& event) {
  ORU_TRACE(tracer(), 700, << "Content added/replaced");
  RemoveContent("content replaced");
  const ipm::VerCheck& content = event.content;
  const std::u16string id = ContentIdOf(content);
  SetValue("NewVersion", Text(content.newVersion));
  SetValue("ContentId", Text(id));
  SetValue("ContentSource", oru::variant_t(event.contentSource));
  ORU_TRACE(tracer(), 700, << "Content id: " << Narrow(id).c_str() << ", ContentSource: " << event.contentSource);
  SetValue("LoadBalance", oru::variant_t(content.loadBalance));
  SetValue("RemindInDays", oru::variant_t(content.remindInDays != 0 ? content.remindInDays : kDefaultRemindInDays));
  SetValue("DistributiveUrl", Text(content.distributiveUrl));
  SetValue("SkipEulaAcceptance", oru::variant_t(content.skipEulaAcceptance));
  SetValue("UsePPCSSettingsFromInstalledVersion", oru::variant_t(content.usePpcsSettingsFromInstalledVersion));
  SetValue("AppIdTo", oru::variant_t(content.appIdTo));
  ScheduleFirstNotification(content.loadBalance);
  m_statistics.AddStatisticsEvent(kOfferStored, 0, 0, content.appIdTo, std::u16string());
}

void ProductUpdate::RemoveContent(const char* reason) {
  if (GetText("ContentId").empty()) return;
  ORU_TRACE(tracer(), 700, << "Content removed, reason: " << reason);
  SetNewVersionAvailable(false);
  m_schedules.RemoveAllSchedules();
  ResetVersionData();
  ResetDownloadTask();
  RemoveDistributive();
}

void ProductUpdate::ResetVersionData() {
  std::lock_guard lock(m_lock);
  for (const char* name : {"NewVersion", "DistributiveUrl", "SetupPath", "ContentId"}) SetValue(name, Text(std::u16string_view()));
  for (const char* name : {"LoadBalance", "RemindInDays", "ContentSource", "AppIdTo", "LastUpdateErrorCat"}) {
    SetValue(name, oru::variant_t(uint32_t{0}));
  }
  SetValue("SetupSize", oru::variant_t(uint64_t{0}));
  for (const char* name : {"IsDistributiveDownloaded", "IsNewVersionAvailable", "SkipEulaAcceptance",
                           "UsePPCSSettingsFromInstalledVersion", "IsSetupDownloaded", "IsUpdateFailed"}) {
    SetValue(name, oru::variant_t(false));
  }
  SetValue("LastErrorTimeUtc", oru::variant_t(oru::variant_t::date_time_t{kNoTime}));
  SetValue("InstallRetryCount", oru::variant_t(int32_t{2}));
}

void ProductUpdate::SetNewVersionAvailable(bool available) {
  if (m_services.productState != nullptr) {
    try {
      ProductStateWriterGuard writer(m_services.productState);
      if (available) {
        writer->SetState(kNewVersionAvailableFlag, 1);
      } else {
        writer->ResetState(kNewVersionAvailableFlag);
      }
    } catch (...) {
      // The stored flag still follows: the user interface reads it.
      oru::ManageException(Tracer(), "SetNewVersionAvailable: ");
    }
  }
  SetValue("IsNewVersionAvailable", oru::variant_t(available));
}

bool ProductUpdate::IsVersionUpdateEnabled() {
  const oru::objptr_t<IEnvironment> environment = oru::GetInterfaceChecked<IEnvironment>(m_services.locator);
  const oru::string16_t value =
      environment::ExpandWithEnvironment(*environment, u"%IsVersionUpdateEnabled%", oru::string16_t());
  // Not set (or set empty) is enabled.
  if (!value.empty() && environment::ParseUnsignedDecimal(value.c_str()) == 0) return false;
  return agreements::IsEulaAccepted(m_services.locator);
}

// --- when the user is told ---

void ProductUpdate::ScheduleFirstNotification(uint32_t load_balance) {
  m_schedules.RemoveAllSchedules();
  const ProductUpdateScheduleParams params =
      ProductUpdateSchedules::InitScheduleParams(kFirstNotificationScheduleName, GetProductUpdateStartDelay());
  uint64_t first_run = FrameworkNow();
  // Spreads the first notifications of all computers over the days of the
  // load balance, each computer keeping its own day.
  uint32_t shift = 0;
  if (load_balance > 1) {
    try {
      shift = GetPcidValue(m_services.locator) % load_balance;
    } catch (...) {
      // Without a machine id the offer is still shown, on the first day.
      const oru::result_t rc = oru::ManageException(Tracer(), "Machine hash for the load balance: ");
      ORU_TRACE(tracer(), 300,
                << "No machine hash, load balance shift 0, err: " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
    }
  }
  first_run += uint64_t{shift} * kFrameworkDay;
  AdjustToFirstStartTime(first_run);
  ORU_TRACE(tracer(), 700, << "load balance: " << load_balance << ", calculated shift days: " << static_cast<int32_t>(shift));
  AddNotificationSchedule(m_services.scheduler, kFirstNotificationScheduleId, params, first_run,
                          kFirstNotificationAddLine);
}

void ProductUpdate::AdjustToFirstStartTime(uint64_t& time) {
  IPersistentValue* stored = Value("FirstStartupTime");
  stored->Lock();
  const int64_t seconds = stored->Get().get<int64_t>();
  stored->Unlock();
  // The first start is a UTC instant; the notification time is local, as
  // the framework's clock gives it.
  const uint64_t file_time =
      kUnixEpochFileTime + static_cast<uint64_t>(seconds > 0 ? seconds : 0) * kFileTimeUnitsPerSecond;
  uint64_t first_start = bv_oru::UtcToBelvokLocal(file_time);
  ORU_TRACE(tracer(), 700, << "First start time: " << ForTrace(first_start).c_str() << ", first ntf time: " << ForTrace(time).c_str());
  first_start += kFrameworkDay;
  if (first_start > time) {
    time = first_start;
    ORU_TRACE(tracer(), 700, << "Shifted due to first start time, new time: " << ForTrace(time).c_str());
  }
}

void ProductUpdate::ScheduleRemindLater(uint32_t days) {
  m_schedules.RemoveAllSchedules();
  const ProductUpdateScheduleParams params =
      ProductUpdateSchedules::InitScheduleParams(kRemindMeLaterScheduleName, GetProductUpdateStartDelay());
  const uint64_t first_run = FrameworkNow() + (IsProductUpdateTest() ? kFrameworkMinute : uint64_t{days} * kFrameworkDay);
  AddNotificationSchedule(m_services.scheduler, kRemindMeLaterScheduleId, params, first_run, kRemindLaterAddLine);
}

void ProductUpdate::RemindLater() {
  m_statistics.AddStatisticsEvent(kRemindLater, 0, 0, GetUInt32("AppIdTo"), std::u16string());
  ResetDownloadTask();
  ScheduleRemindLater(GetUInt32("RemindInDays"));
}

void ProductUpdate::TraceState() {
  const char* init_state = ProductUpdateInit::InitStateName(m_init.currentState());
  ORU_TRACE(tracer(), 700, << "Init state: " << (init_state != nullptr ? init_state : ""));
  const StateMachine* machine = mainMachine();
  const uint32_t state = machine != nullptr ? machine->currentState() : GetUInt32("State");
  ORU_TRACE(tracer(), 700, << "Logic state: " << std::string(vocabulary::MainStateName(state)).c_str());
  const std::u16string id = GetText("ContentId");
  if (id.empty()) {
    ORU_TRACE(tracer(), 700, << "No active content");
    return;
  }
  ORU_TRACE(tracer(), 700, << "Content id: " << Narrow(id).c_str());
  ORU_TRACE(tracer(), 700, << "Content source: " << GetUInt32("ContentSource"));
  ORU_TRACE(tracer(), 700, << "New ver: " << Narrow(GetText("NewVersion")).c_str());
  ORU_TRACE(tracer(), 700, << "Distr url: " << Narrow(GetText("DistributiveUrl")).c_str());
  ORU_TRACE(tracer(), 700, << "Skip acceptance: " << GetFlag("SkipEulaAcceptance"));
  ORU_TRACE(tracer(), 700, << "Use ppcs: " << GetFlag("UsePPCSSettingsFromInstalledVersion"));
  ORU_TRACE(tracer(), 700, << "Last err cat: " << GetUInt32("LastUpdateErrorCat"));
  ORU_TRACE(tracer(), 700, << "Is setup loaded: " << GetFlag("IsSetupDownloaded"));
  ORU_TRACE(tracer(), 700, << "Is distr loaded: " << GetFlag("IsDistributiveDownloaded"));
}

}  // namespace bl::product_update
