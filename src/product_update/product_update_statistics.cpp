/*
 * Queues the delivery's steps and turns each into a ProductUpdateEvent when it is sent.
 * AddStatisticsEvent stores a step and tries to send; SendPending, behind SendStatistics, swaps
 * the whole queue out under m_lock and then fills, traces and sends record by record without it.
 * An unforced send needs both the flag set by OnStatisticsAllowed and the host's permission. When
 * the host refuses, the steps stay queued for a later attempt, which a one-minute schedule may
 * bring. User-interface statistics live in a list with its own lock and go out through a second
 * schedule.
 */
#include "product_update/product_update_statistics.h"

#include <string>
#include <stdexcept>
#include <utility>

#include "common/locale_tag.h"
#include "common/sysinfo.h"
#include "core/public/system_info_provider.h"
#include "platform_utils/guid_utils.h"
#include "platform_utils/lenient_utf8.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/exception_trace.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "statistics/public/statistics_permission.h"
#include "win32/system/system_facts.h"
#include "win32/system/version.h"

namespace bl::product_update {

namespace {

constexpr uint64_t kDeferral = 600'000'000;  // 60 s in 100-ns units

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

std::string Utf8(const std::u16string& text) { return platform_utils::LenientUtf8(text); }

// A variable that cannot be expanded, by result or by exception, comes back empty, so callers need
// no error path.
std::u16string Expand(oru::IServiceLocator* locator, const char16_t* variable) {
  std::u16string value;
  try {
    if (ExpandEnvironmentString(locator, variable, &value) != 0) value.clear();
  } catch (...) {
    value.clear();
  }
  return value;
}

uint32_t DecimalOrZero(const std::u16string& text) {
  // Ten digits are the most a 32-bit value needs, so the sum cannot overflow 64 bits before the
  // final range check: "4294967295" passes, "4294967296" gives 0, and so does a text with a
  // non-digit.
  if (text.empty() || text.size() > 10) return 0;
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  return value > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

bool SplitLocalization(const std::string& text, std::string* localization, std::string* customization) {
  common::LocaleTagParts parts;
  if (!common::ParseLocaleTag(text, &parts)) return false;
  // The outputs are written only after a successful parse. Parts zh, Hans and CN join to
  // zh-Hans-CN; the customization stays out of the language text.
  std::string language(parts.language);
  if (!parts.script.empty()) language.append("-").append(parts.script);
  if (!parts.region.empty()) language.append("-").append(parts.region);
  *localization = std::move(language);
  *customization = std::string(parts.customization);
  return true;
}

oru::types::vector_t<uint8_t> CampaignIdBytes(const std::u16string& text) {
  std::array<uint8_t, 16> bytes = platform_utils::NormalizeGuidHex(text);
  // The swaps turn the text order of the first three groups into the little-endian order of a GUID
  // in memory: 00112233-4455-6677 becomes 33 22 11 00, 55 44, 77 66. The last eight bytes stay as
  // they are.
  std::swap(bytes[0], bytes[3]);
  std::swap(bytes[1], bytes[2]);
  std::swap(bytes[4], bytes[5]);
  std::swap(bytes[6], bytes[7]);
  oru::types::vector_t<uint8_t> out;
  for (uint8_t b : bytes) out.push_back(b);
  return out;
}

// m_sources is declared first, so it is filled before the tracer and the sender read from it; the
// parameter is already moved from by then.
ProductUpdateStatistics::ProductUpdateStatistics(Sources sources)
    : m_sources(std::move(sources)),
      m_tracer(oru::objptr_t<oru::ITracer>::share(m_sources.tracer)),
      m_sender(m_sources.locator) {}

void ProductUpdateStatistics::AddStatisticsEvent(uint32_t kind, uint32_t category, uint32_t error_code, uint32_t value,
                                                 std::u16string text) {
  {
    // The block releases the lock before SendStatistics, which takes the same non-recursive mutex
    // again. A full queue throws to the caller, unlike a failing send.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending.size() >= kMaxPending) throw std::length_error("list<T> too long");
    m_pending.push_back(Step{kind, category, error_code, value, std::move(text)});
  }
  SendStatistics(false);
}

void ProductUpdateStatistics::SendStatistics(bool forced) {
  // The producers are the delivery's own steps (an offer stored, setup's
  // result taken): a failing send must not cut them short.
  try {
    SendPending(forced);
  } catch (...) {
    ORU_TRACE(m_tracer.get(), 700, << "Stat send failed");
    oru::ManageException(ModuleTracer(), "");
  }
}

void ProductUpdateStatistics::SendPending(bool forced) {
  ORU_TRACE(m_tracer.get(), 700, << "Try send full stat stat");
  std::list<Step> taken;
  bool allowed = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending.empty()) {
      ORU_TRACE(m_tracer.get(), 700, << "Empty full stat stat");
      return;
    }
    allowed = m_statisticsAllowed;
    // CanSendStatistics runs with m_lock held, so it must not take that mutex, which rules out
    // calling statisticsAllowed there. The swap gives the batch to this thread alone: a concurrent
    // call finds those steps gone and none is sent twice.
    if (allowed && (forced || CanSendStatistics())) taken.swap(m_pending);
  }
  if (!taken.empty()) {
    ORU_TRACE(m_tracer.get(), 700, << "Sending full stat");
    for (const Step& step : taken) SendFullStat(step);
    return;
  }
  // With the flag set, an empty batch here means the host refused an unforced send. The value 2
  // then leads to another try through the schedule, whose run is forced; otherwise the steps wait
  // for the next SendStatistics call.
  if (allowed && m_sources.shouldShowUpgradeSuccess && m_sources.shouldShowUpgradeSuccess() == 2) {
    ORU_TRACE(m_tracer.get(), 700, << "Send full stat deferred to schedule");
    AddSchedule(kSendStatDeferredScheduleId, kSendStatDeferredScheduleName);
    return;
  }
  ORU_TRACE(m_tracer.get(), 700, << "Send full stat deferred");
}

bool ProductUpdateStatistics::CanSendStatistics() {
  if (m_sources.locator == nullptr) return false;
  oru::objptr_t<statistics::IStatisticsPermission> permission;
  if (m_sources.locator->GetInterface(statistics::IStatisticsPermission::iid, 0, permission.put_void()) < 0 ||
      !permission) {
    return false;
  }
  const std::string name = Utf8(std::u16string(StatisticName(ProductUpdateEvent()).c_str()));
  // Zero means allowed. The host is asked by statistic name, and a blank event is enough to get
  // one.
  return permission->IsSendAllowed(name.c_str()) == 0;
}

void ProductUpdateStatistics::OnStatisticsAllowed() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_statisticsAllowed = true;
  }
  // The flag has to be set first, as SendPending holds the steps back without it. This call sends
  // what was queued earlier; the UI list follows by schedule.
  SendStatistics(false);
  DeferUiStatistics();
}

void ProductUpdateStatistics::DeferUiStatistics() {
  ORU_TRACE(m_tracer.get(), 700, << "Defer ui stat to schedule");
  AddSchedule(kSendUiStatDeferredScheduleId, kSendUiStatDeferredScheduleName);
}

void ProductUpdateStatistics::OnUiStatisticsSchedule() {
  // statisticsAllowed releases m_lock before the list's lock is taken, so this method does not
  // hold the two together.
  if (!statisticsAllowed() || m_sources.uiStatistics == nullptr) return;
  std::lock_guard<std::mutex> lock(m_sources.uiStatistics->lock());
  m_sources.uiStatistics->SendLocked();
}

void ProductUpdateStatistics::AddSchedule(uint32_t id, const char* name) {
  // Without a scheduler no deferral is set and the steps simply stay queued.
  if (m_sources.scheduler == nullptr) return;
  Schedule schedule(id, name);
  schedule.StartAfter(kDeferral);
  m_sources.scheduler->Add(schedule);
}

void ProductUpdateStatistics::SendFullStat(const Step& step) {
  ORU_TRACE(m_tracer.get(), 700, << "Sending full stat");
  ProductUpdateEvent record;
  FillProductUpdateEvent(record, step);
  TraceProductUpdateEvent(record);
  const oru::result_t rc = SendProductUpdateEvent(m_sender, record);
  // The step is not put back: a negative answer costs this one record and the batch goes on,
  // whereas an exception ends it.
  if (rc < 0) ORU_TRACE(m_tracer.get(), 700, << "No need to send full update stat");
}

// A source that is missing or answers with an error costs only its own fields, so the record goes
// out with whatever could be learned. Values are read at sending, not when the step was queued.
void ProductUpdateStatistics::FillProductUpdateEvent(ProductUpdateEvent& record, const Step& step) {
  record.eventType = step.kind;
  record.errorCategory = step.category;
  record.errorCode = step.errorCode;
  record.applicationIdTo = step.value;

  if (m_sources.machineId != nullptr) {
    oru::string16_t id;
    if (m_sources.machineId->GetMachineIdString(id, true) >= 0) {
      record.machineId = oru::string8_t(Utf8(std::u16string(id.c_str(), id.size())).c_str());
    }
  }

  record.osType = 1;
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  if (sysinfo::GetOsVersionInfoCached(&version) == 0 && version != nullptr) {
    record.osMajorVer = version->dwMajorVersion;
    record.osMinorVer = version->dwMinorVersion;
    record.osBuildNumber = version->dwBuildNumber;
  }
  win32::OSVERSIONINFOEXW ex{};
  // GetVersionExW needs the size set before the call, and this size selects the extended form that
  // holds wServicePackMajor.
  ex.dwOSVersionInfoSize = sizeof(ex);
  record.osServicePackNumber = win32::GetVersionExW(&ex) ? ex.wServicePackMajor : 0xFFFFFFFFu;

  record.osBits = 32;
  oru::objptr_t<ISystemInfoProvider> system;
  if (m_sources.locator != nullptr &&
      m_sources.locator->GetInterface(ISystemInfoProvider::iid, 0, system.put_void()) >= 0 && system) {
    uint32_t info = 0;
    bool is_64bit = false;
    if (system->IsOs64Bit(&info, &is_64bit) >= 0 && is_64bit) record.osBits = 64;
    uint32_t edition = 0;
    uint32_t edition_ex = 0;
    if (system->GetOsEdition(&edition, &edition_ex) >= 0) {
      record.osEdition = edition;
      record.osEditionEx = edition_ex;
      ORU_TRACE(m_tracer.get(), 700, << "Edition: " << edition << ", edition ex: " << edition_ex);
    }
  }

  if (m_sources.licenseInfo != nullptr) {
    oru::string8_t license_id;
    uint32_t license_type = 0;
    if (m_sources.licenseInfo->GetLicenseInfo(&license_id, &license_type) >= 0) {
      record.licenseId = license_id;
      record.licenseType = license_type;
    }
  }
  record.newProductId = 0;
  const std::u16string new_version = m_sources.newVersion ? m_sources.newVersion() : std::u16string();
  if (!new_version.empty()) record.newProductFullVersion = oru::string8_t(Utf8(new_version).c_str());
  record.ppcsId = DecimalOrZero(Expand(m_sources.locator, u"%PpcsID%"));

  const std::string locale = GetProductLocalization();
  std::string language;
  std::string customization;
  if (SplitLocalization(locale, &language, &customization)) {
    record.localization = oru::string8_t(language.c_str());
    record.localizationCustomization = oru::string8_t(customization.c_str());
    ORU_TRACE(m_tracer.get(), 700,
              << "Loc: " << locale.c_str() << ", lang: " << language.c_str() << ", cust: " << customization.c_str());
  } else {
    ORU_TRACE(m_tracer.get(), 300, << "Cannot split loc " << locale.c_str());
    // A text that cannot be split goes whole into localization and leaves the customization unset.
    record.localization = oru::string8_t(locale.c_str());
  }

  record.pcType = static_cast<uint32_t>(GetPcType());
  if (m_sources.customBuildInfo != nullptr) {
    uint32_t id = 0;
    const oru::result_t rc = m_sources.customBuildInfo->GetApplicationId(&id);
    if (rc >= 0) record.applicationId = id;
    ORU_TRACE(m_tracer.get(), 700, << "App id: " << id << ", result: " << oru::detail::HexValue32{rc});
  }

  // The step's own text wins over the stored content id, which may have changed since the step was
  // queued.
  const std::u16string campaign =
      !step.text.empty() ? step.text : (m_sources.contentId ? m_sources.contentId() : std::u16string());
  if (!campaign.empty()) {
    // A campaign id that is no GUID costs only its own field: the record and
    // the rest of the batch still go.
    try {
      record.TFUCampaignID = CampaignIdBytes(campaign);
    } catch (const std::exception& e) {
      record.TFUCampaignID.clear();
      ORU_TRACE(m_tracer.get(), 300, << "Campaign id " << Utf8(campaign).c_str() << ": " << e.what());
    }
  }
}

std::string ProductUpdateStatistics::GetProductLocalization() {
  // With a locale manager its answer is final, even an empty one; the environment variable serves
  // only without it.
  if (m_sources.localeManager != nullptr) {
    const oru::string8_t locale = m_sources.localeManager->GetLocale();
    return std::string(locale.c_str(), locale.size());
  }
  return Utf8(Expand(m_sources.locator, u"%Localization%"));
}

bool ProductUpdateStatistics::statisticsAllowed() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_statisticsAllowed;
}

size_t ProductUpdateStatistics::PendingCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pending.size();
}

}  // namespace bl::product_update
