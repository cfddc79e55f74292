/*
 * Decides which message events may be recorded, has them formatted by the factory and puts the
 * texts in the cache. Each public record method goes through Take, which checks readiness and
 * permission first. Init creates the factory, prepares the product information, sets up flushing
 * and only then opens the gate by setting m_initialized; stopping takes the factory away again and
 * flushes what is left. The settings lock guards the factory pointer and the timeout, and where
 * both are held it is taken before the cache's own lock.
 */
#include "statistics/ipm_statistics_logic.h"

#include "core/framework/logic_declaration.h"
#include "core/public/statistics_transport.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"

namespace statistics::ipm {

namespace {

using oru::detail::CheckLocation;

constexpr int32_t kNotReadyLine = 250;
constexpr uint64_t kUnitsPerSecond = 10'000'000;

// Counts characters up to the terminator, which must be there and is not part of the hashed
// length: u"ContentRead" gives 11.
uint32_t IdOf(const char16_t* name) noexcept {
  uint32_t length = 0;
  while (name[length] != 0) ++length;
  return StructureIdOfName(name, length);
}

const uint32_t kLicenseNotificationId = IdOf(u"LicenseNotification");
const uint32_t kApplicationButtonId = IdOf(u"ApplicationButton");
const uint32_t kContentReadId = IdOf(u"ContentRead");

}  // namespace

uint32_t LicenseNotificationStatisticsId() noexcept { return kLicenseNotificationId; }
uint32_t ApplicationButtonStatisticsId() noexcept { return kApplicationButtonId; }
uint32_t ContentReadStatisticsId() noexcept { return kContentReadId; }

constinit const product_platform::LogicRegistration kIpmStatisticsRegistration =
    product_platform::DeclareLogic<IpmStatisticsLogic, product_platform::Requires<bl::IScheduler>>(
        {.clsid = kIpmStatisticsClassId});

// Without a permission checker construction fails, so the other methods use m_permission_checker
// without a null test. The factory is not made here but in Init.
IpmStatisticsLogic::IpmStatisticsLogic(product_platform::LogicContext* context) : LogicImpl(context, "ipm_stat") {
  licensing::agreements::IPermissionChecker* checker = nullptr;
  const oru::result_t rc = oru::GetInterface(locator(), &checker);
  if (rc < 0 || checker == nullptr) {
    if (checker != nullptr) checker->Release();
    throw oru::GetInterfaceException(licensing::agreements::IPermissionChecker::iid, oru::kObjClientSource,
                                     oru::kObjClientLine, rc < 0 ? rc : oru::eNoInterface);
  }
  m_permission_checker.attach(checker);
  m_provider = std::make_shared<ProductInfoProvider>(MakeProductInfoSources());
}

void IpmStatisticsLogic::AcquireDependencies() { Scheduler(); }

bl::IScheduler* IpmStatisticsLogic::Scheduler() { return GetInterfaceLazy(m_scheduler); }

// Only a result of exactly 0 permits. A negative result is traced and refused, a positive one is
// refused without a trace, and id 0 is allowed without asking the checker.
bool IpmStatisticsLogic::IsFeatureAllowed(uint32_t statistics_id) {
  // Pairs with the release store in Init: a thread that sees true also sees everything Init wrote
  // before it.
  if (!m_initialized.load(std::memory_order_acquire)) {
    const CheckLocation location{kIpmStatisticsSource, kNotReadyLine, "m_isInited.load(std::memory_order_acquire)",
                                 "bool"};
    ORU_TRACE(tracer(), 300, << location << "result = false" << "Statistics gathering isn't ready");
    return false;
  }
  if (statistics_id == 0) return true;
  const oru::result_t rc = m_permission_checker->IsPermitted(statistics_id);
  if (rc < 0)
    ORU_TRACE(tracer(), 300, << "IsFeatureAllowed error " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
  return rc == 0;
}

// Returns 1 when refused and 0 when the text was taken, or when there is no factory, as after a
// stop; in that case the record is dropped quietly.
template <class Make>
oru::result_t IpmStatisticsLogic::Take(uint32_t statistics_id, const char* refusal, Make&& make) {
  try {
    if (!IsFeatureAllowed(statistics_id)) {
      ORU_TRACE(tracer(), 700, << refusal);
      return 1;
    }
    std::shared_ptr<IpmStatDataFactory> factory;
    {
      std::lock_guard hold(m_settings_lock);
      // The copy keeps the factory alive if a stop swaps it out meanwhile. Formatting and sending
      // then run without the settings lock, so this path never waits for that lock while holding
      // the cache's.
      factory = m_factory;
    }
    if (!factory) return 0;
    m_cache.Add(make(*factory));
    return 0;
  } catch (...) {
    // A record that cannot be made or handed over ends here, not in the
    // caller.
    return ManageCurrentException();
  }
}

oru::result_t IpmStatisticsLogic::LicenseNotificationShow(uint32_t place, const oru::string8_t& content_id) {
  return Take(kLicenseNotificationId, "IPM LicenseNotification statistic gathering is disallowed",
              [&](const IpmStatDataFactory& f) { return f.LicenseNotificationShow(place, content_id); });
}

oru::result_t IpmStatisticsLogic::LicenseNotificationClick(uint32_t place, const oru::string8_t& content_id,
                                                           const oru::string8_t& action_button_id) {
  return Take(kLicenseNotificationId, "IPM LicenseNotification statistic gathering is disallowed",
              [&](const IpmStatDataFactory& f) {
                return f.LicenseNotificationClick(place, content_id, action_button_id);
              });
}

oru::result_t IpmStatisticsLogic::ApplicationButtonShow(const oru::string8_t& content_id,
                                                        const oru::string8_t& action_button_id) {
  return Take(kApplicationButtonId, "IPM ApplicationButton statistic gathering is disallowed",
              [&](const IpmStatDataFactory& f) { return f.ApplicationButtonShow(content_id, action_button_id); });
}

oru::result_t IpmStatisticsLogic::ApplicationButtonClick(const oru::string8_t& content_id,
                                                         const oru::string8_t& action_button_id) {
  return Take(kApplicationButtonId, "IPM ApplicationButton statistic gathering is disallowed",
              [&](const IpmStatDataFactory& f) { return f.ApplicationButtonClick(content_id, action_button_id); });
}

oru::result_t IpmStatisticsLogic::ContentRead(const oru::types::vector_t<oru::string8_t>& content_ids) {
  return Take(kContentReadId, "IPM ContentRead statistic gathering is disallowed",
              [&](const IpmStatDataFactory& f) { return f.ContentRead(content_ids); });
}

void IpmStatisticsLogic::OnInitialization(void*) {
  try {
    Init();
  } catch (...) {
    ManageCurrentException();
  }
}

void IpmStatisticsLogic::Init() {
  auto factory = std::make_shared<IpmStatDataFactory>(m_provider, locator());
  {
    std::lock_guard hold(m_settings_lock);
    // `factory` now holds any previous factory, which is released after the lock.
    m_factory.swap(factory);
  }
  m_provider->UpdateDynamic();
  m_provider->Refresh();
  ApplyFlushing();
  // Must stay last. If an earlier step throws, the flag stays false and records are refused; set
  // sooner, it would let texts reach the cache's default handler, which discards them.
  m_initialized.store(true, std::memory_order_release);
  ORU_TRACE(tracer(), 700, << "ipm statistics initialization finished");
}

// Takes the settings lock itself, so callers release it first.
void IpmStatisticsLogic::ApplyFlushing() {
  std::lock_guard hold(m_settings_lock);
  ORU_TRACE(tracer(), 700, << "Apply settings: IpmUIStatFlushing with timeout = " << m_timeout << " seconds");
  if (bl::IScheduler* scheduler = Scheduler()) {
    bl::Schedule schedule(kIpmStatFlushingScheduleId, kIpmStatFlushingScheduleName);
    // The start delay is in units of a ten-millionth of a second: 60 seconds becomes 600,000,000.
    // The product is 64-bit, as 32 bits would overflow from 430 seconds on.
    schedule.StartAfter(uint64_t{m_timeout} * kUnitsPerSecond);
    if (schedule.record() != nullptr) schedule.record()->period_seconds = m_timeout;
    scheduler->Add(schedule);
  }
  // A limit of 0 makes each Add send at once, so the timed flush serves to retry texts that an
  // earlier sender exception left in the cache.
  m_cache.SetLimit(0);
  m_cache.SetHandler(std::make_unique<IpmStatSender>(locator(), tracer()));
}

// Only stores the timeout; it takes effect at the next ApplyFlushing, such as the one in Init.
void IpmStatisticsLogic::OnSettingsSet(const cBLSettings* settings) {
  if (settings == nullptr) return;
  std::lock_guard hold(m_settings_lock);
  m_timeout = settings->word128;
}

void IpmStatisticsLogic::OnSettingsChanged(const cSerializable*, const cSerializable* new_settings) {
  // The type test must come before the static_cast below, which checks nothing itself.
  if (new_settings == nullptr || !new_settings->IsBasedOn(cBLBaseSettings::eIID)) return;
  bool changed;
  {
    std::lock_guard hold(m_settings_lock);
    const uint32_t timeout = static_cast<const cBLBaseSettings*>(new_settings)->word128;
    changed = timeout != m_timeout;
    m_timeout = timeout;
  }
  // Called outside the block above because ApplyFlushing locks again. An unchanged timeout, say
  // 3600 to 3600, leaves the schedule alone.
  if (changed) ApplyFlushing();
}

void IpmStatisticsLogic::OnSchedule(uint32_t id) {
  if (id != kIpmStatFlushingScheduleId) return;
  try {
    FlushByTimeout();
  } catch (...) {
    ManageCurrentException();
  }
}

// Lets a handler's exception through; both callers catch it, and the texts stay in the cache.
oru::result_t IpmStatisticsLogic::FlushByTimeout() {
  ORU_TRACE(tracer(), 700, << "IPM UI statistics flushed by timeout");
  m_cache.Flush();
  return 0;
}

void IpmStatisticsLogic::OnProductGoingToStop() {
  try {
    std::shared_ptr<IpmStatDataFactory> released;
    {
      std::lock_guard hold(m_settings_lock);
      // Taken away first so that new records stop before the last flush. A Take that already
      // copied the factory may still add its text afterwards, and the limit of 0 sends it straight
      // away.
      released.swap(m_factory);
    }
    if (bl::IScheduler* scheduler = Scheduler()) scheduler->Remove(kIpmStatFlushingScheduleId);
    FlushByTimeout();
  } catch (...) {
    ManageCurrentException();
  }
}

// The two state lists are not looked at: any change refreshes the dynamic product information.
void IpmStatisticsLogic::OnProductStateChanged(const bl_lib::StateList&, const bl_lib::StateList&) {
  try {
    ORU_TRACE(tracer(), 700, << "OnProductStateChanged: status is changed");
    m_provider->UpdateDynamic();
  } catch (...) {
    ManageCurrentException();
  }
}

}  // namespace statistics::ipm
