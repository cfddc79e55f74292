/*
 * Hands out per-feature reporting controls and drives the sender behind them. The three Create
 * methods all go through GetOrCreateControl, so callers that name the same feature share one
 * SimpleControl, and HandOut then wraps it in a new object of the kind asked for. Product start
 * makes the sender ready, resends old data and adds the schedule; each event of that schedule runs
 * the timeout pass; product stop withdraws readiness and removes the schedule. The Create methods
 * turn exceptions into result codes, so none reaches their callers.
 */
#include "statistics/feature_usage_statistics_logic.h"

#include <string>

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace statistics::feature_usage {

namespace {

constexpr const char* kProtectionFeature = "NotificationAndProtection";

// The caller takes over the reference. A call that fails yet fills the pointer is released before
// the throw, and a success with a null pointer is reported as eNoInterface, so the constructor
// cannot go on without a store.
IFeatureUsageStorage* RequireStore(product_platform::LogicContext* context) {
  IFeatureUsageStorage* store = nullptr;
  const oru::result_t rc = oru::GetInterface(context->locator(), &store);
  if (rc < 0 || store == nullptr) {
    if (store != nullptr) store->Release();
    throw oru::GetInterfaceException(IFeatureUsageStorage::iid, oru::kObjClientSource, oru::kObjClientLine,
                                     rc < 0 ? rc : oru::eNoInterface);
  }
  return store;
}

// `out` is written only on success, so a failed call leaves the caller's pointer as it was.
// Callers run this after dropping the control lock and must hold their own reference to `simple`
// until it returns.
template <class Control, class Interface>
oru::result_t HandOut(oru::IServiceLocator* locator, SimpleControl* simple, Interface** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  Control* control = nullptr;
  const oru::result_t rc = oru::CreateLocatorObject(locator, &control, simple);
  if (rc < 0) return rc;
  *out = control;
  return oru::sOk;
}

}  // namespace

constinit const product_platform::LogicRegistration kFeatureUsageStatisticsRegistration =
    product_platform::DeclareLogic<FeatureUsageStatisticsLogic,
                                   product_platform::Requires<bl::IScheduler, bl::IPersistentStorage>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kFeatureUsageStatisticsClassId});

// Members are initialized in declaration order, m_store before m_engine, and the raw store pointer
// given to the sender relies on that. Destruction runs the other way, so this logic lets go of the
// sender before the store.
FeatureUsageStatisticsLogic::FeatureUsageStatisticsLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "FeatureUsageStatistics"),
      m_store(RequireStore(context)),
      m_engine(std::make_shared<FeatureUsageSender>(context->locator(), m_store.get())) {}

FeatureUsageStatisticsLogic::~FeatureUsageStatisticsLogic() {
  std::lock_guard hold(m_control_lock);
  m_controls.clear();
}

void FeatureUsageStatisticsLogic::AcquireDependencies() {
  Scheduler();
  GetInterfaceLazy(m_storage);
}

bl::IScheduler* FeatureUsageStatisticsLogic::Scheduler() { return GetInterfaceLazy(m_scheduler); }

// A context without a core counts as not stopping.
bool FeatureUsageStatisticsLogic::Stopping() const {
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

// Names are compared exactly, after conversion to narrow text, by a walk through the list; entries
// stay until the destructor clears them. Two requests for "A" give one list entry and two outer
// controls, while "a" would get an entry of its own.
oru::objptr_t<SimpleControl> FeatureUsageStatisticsLogic::GetOrCreateControl(const oru::string16_t& feature) {
  const oru::string8_t name = oru::text::Utf16ToMultiByte(feature);
  for (const auto& [known, control] : m_controls) {
    if (known == name) {
      ORU_TRACE(tracer(), 700, << ("GetOrCreateControl: featureName=" + Quoted(name) + " return exists").c_str());
      return control;
    }
  }
  SimpleControl* made = nullptr;
  oru::CheckResult(oru::CreateLocatorObject(locator(), &made, name, std::weak_ptr<FeatureUsageSender>(m_engine)),
                   kFeatureUsageControlSource, __LINE__);
  // Owned before the list grows: if emplace_back throws, the new control is released instead of
  // leaked.
  oru::objptr_t<SimpleControl> control(made);
  m_controls.emplace_back(name, control);
  ORU_TRACE(tracer(), 700, << ("featureName=" + Quoted(name) + " is created").c_str());
  ORU_TRACE(tracer(), 700, << ("GetOrCreateControl: featureName=" + Quoted(name) + " created new").c_str());
  return control;
}

oru::result_t FeatureUsageStatisticsLogic::CreateControl(const oru::string16_t& feature,
                                                         IFeatureUsageControl** control) {
  try {
    ORU_TRACE(tracer(), 700,
              << ("CreateControl query with featureName=" + Quoted(oru::text::Utf16ToMultiByte(feature))).c_str());
    oru::objptr_t<SimpleControl> simple;
    {
      // The lock covers only the lookup. `simple` keeps its own reference, so the control stays
      // alive once the lock is gone.
      std::lock_guard hold(m_control_lock);
      simple = GetOrCreateControl(feature);
    }
    return HandOut<FeatureUsageControl>(locator(), simple.get(), control);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t FeatureUsageStatisticsLogic::CreateProtectionUsageControl(IUiStatisticsControl** control) {
  try {
    ORU_TRACE(tracer(), 700, << "CreateProtectionUsageControl query");
    oru::objptr_t<SimpleControl> simple;
    {
      std::lock_guard hold(m_control_lock);
      const oru::string16_t feature = oru::text::MultiByteToUtf16(oru::string8_t(kProtectionFeature));
      simple = GetOrCreateControl(feature);
      const oru::string8_t name(kProtectionFeature);
      const bl_storage::FeatureUsageSettingsItem items[] = {
          {oru::string8_t("SendByPartial"), oru::string8_t("32768")},
          {oru::string8_t("SendByTimeout"), oru::string8_t("86400")}};
      // Runs on each call, not just when the control is new. Each item has its own try, so a
      // failure on the first still lets the second be written.
      for (const auto& item : items) {
        try {
          m_store->SetSetting(name, item);
        } catch (...) {
          // That item stays as it was; the control is handed out all the same.
        }
      }
    }
    return HandOut<UiStatisticsControl>(locator(), simple.get(), control);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t FeatureUsageStatisticsLogic::CreateStructuredFeatureUsageControl(
    const std::u16string& feature, IStructuredFeatureUsageControl** control) {
  try {
    ORU_TRACE(tracer(), 700, << "CreateStructuredFeatureUsageControl query");
    const oru::string16_t name(feature.data(), static_cast<uint32_t>(feature.size()));
    oru::objptr_t<SimpleControl> simple;
    {
      std::lock_guard hold(m_control_lock);
      simple = GetOrCreateControl(name);
    }
    return HandOut<StructuredFeatureUsageControl>(locator(), simple.get(), control);
  } catch (...) {
    return ManageCurrentException();
  }
}

void FeatureUsageStatisticsLogic::OnProductStarted(bool) {
  try {
    ORU_TRACE(tracer(), 700, << "OnStartup");
    m_engine->SetReady(true);
    m_engine->ResendOldData();
    if (bl::IScheduler* scheduler = Scheduler()) {
      bl::Schedule schedule(kFeatureUsageScheduleId, kFeatureUsageScheduleName);
      // 86400 seconds is 24 hours. Without a record the schedule is added with no period set here.
      if (schedule.record() != nullptr) schedule.record()->period_seconds = kFeatureUsagePeriodSeconds;
      scheduler->Add(schedule);
    }
  } catch (...) {
    ManageCurrentException();
  }
}

void FeatureUsageStatisticsLogic::OnSchedule(uint32_t id) {
  if (Stopping() || id != kFeatureUsageScheduleId) return;
  try {
    std::lock_guard hold(m_control_lock);
    // Asked again because the product may have begun stopping while this thread waited for the
    // lock.
    if (!Stopping()) m_engine->SendByTimeout();
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

void FeatureUsageStatisticsLogic::OnProductGoingToStop() {
  try {
    // Withdrawn before waiting for the lock, so the sender is told at once even when a timeout
    // pass holds the lock for long.
    m_engine->SetReady(false);
    std::lock_guard hold(m_control_lock);
    if (bl::IScheduler* scheduler = Scheduler()) scheduler->Remove(kFeatureUsageScheduleId);
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

}  // namespace statistics::feature_usage
