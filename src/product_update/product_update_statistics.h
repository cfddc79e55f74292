// The product-update statistics: every delivery step is queued and sent in
// one batch once the product may send statistics and the host's permission
// agrees. A step becomes a ProductUpdateEvent filled with the product's and
// the computer's information when it is sent.
//
// Thread-safe: the queue and the permission flag are kept under one lock;
// taken steps are sent after it is released, so producers never wait for a
// send.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "common/statistics_sender.h"
#include "contracts/product_info/custom_build_info.h"
#include "contracts/product_info/product_locale.h"
#include "core/public/scheduler_interfaces.h"
#include "diagnostics/public/machine_id.h"
#include "product_update/product_update_records.h"
#include "product_update/public/product_update_event.h"
#include "product_update/public/product_update_sources.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace bl::product_update {

inline constexpr uint32_t kSendStatDeferredScheduleId = 0xD7BF4AEE;
inline constexpr uint32_t kSendUiStatDeferredScheduleId = 0x172BE923;
inline constexpr const char* kSendStatDeferredScheduleName = "ProductUpdateSendStatDeferredSchedule";
inline constexpr const char* kSendUiStatDeferredScheduleName = "ProductUpdateSendUIStatDeferredSchedule";

// The step kinds.
enum StatisticsKind : uint32_t {
  kOfferStored = 1,
  kSetupStarted = 2,
  kRemindLater = 3,
  kSetupSucceeded = 4,
  kSetupFailed = 5,
};

class ProductUpdateStatistics {
 public:
  struct Sources {
    // Environment, statistics permission and send check, meta information,
    // system information.
    oru::IServiceLocator* locator = nullptr;
    // The owning logic's tracer, held counted.
    oru::ITracer* tracer = nullptr;
    IScheduler* scheduler = nullptr;
    edition::ICustomBuildInfoProvider* customBuildInfo = nullptr;
    diagnostics::IMachineId* machineId = nullptr;
    edition::IProductLocalizer* localeManager = nullptr;  // optional
    UiStatisticsList* uiStatistics = nullptr;
    ILicenseInfo* licenseInfo = nullptr;  // optional
    // The logic's persistent values the steps read.
    std::function<uint32_t()> shouldShowUpgradeSuccess;
    std::function<std::u16string()> newVersion;
    std::function<std::u16string()> contentId;
  };

  struct Step {
    uint32_t kind;
    uint32_t category;
    uint32_t errorCode;
    uint32_t value;
    std::u16string text;
  };

  static constexpr size_t kMaxPending = 0x5555554;

  explicit ProductUpdateStatistics(Sources sources);

  // Queues the step, then tries to send.
  void AddStatisticsEvent(uint32_t kind, uint32_t category, uint32_t error_code, uint32_t value,
                          std::u16string text);
  // `forced` skips only the host's permission: the permission event is
  // still needed. A failure is traced and ends the sending (the steps taken
  // for it are lost); it never reaches the caller.
  void SendStatistics(bool forced);
  bool CanSendStatistics();
  // The product may send statistics from now on.
  void OnStatisticsAllowed();
  void DeferUiStatistics();
  // The run of the UI statistics deferral schedule.
  void OnUiStatisticsSchedule();

  void SendFullStat(const Step& step);
  void FillProductUpdateEvent(ProductUpdateEvent& record, const Step& step);
  std::string GetProductLocalization();

  bool statisticsAllowed();
  size_t PendingCount();

 private:
  void SendPending(bool forced);
  void AddSchedule(uint32_t id, const char* name);

  Sources m_sources;
  oru::objptr_t<oru::ITracer> m_tracer;
  statistics::StatisticsSender m_sender;
  std::mutex m_lock;
  std::list<Step> m_pending;
  bool m_statisticsAllowed = false;
};

// The localisation text split into language (with script and region) and
// customization; false (nothing split) when it does not have that form.
bool SplitLocalization(const std::string& text, std::string* localization, std::string* customization);

// A GUID text as the 16 bytes of the GUID in memory: the first three groups
// byte-reversed. Throws std::runtime_error for a text that is no GUID.
oru::types::vector_t<uint8_t> CampaignIdBytes(const std::u16string& text);

}  // namespace bl::product_update
