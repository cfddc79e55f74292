#include "core/scheduling/scheduler.h"

#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/public/belvok_object_ops.h"
#include "core/scheduling/scheduler_time.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/belvok_text.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace bl_lib {

namespace {

using belvok::ObjectRef;
using bv_oru::BelvokErrorToOruResult;
using oru::detail::CheckLocation;

constexpr uint32_t kClass = belvok::kScheduleMessageClass;
constexpr const char* kGetSchedulerExpression = "GetScheduler(scheduler)";
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr uint32_t kDefaultShiftMs = 10'000;
constexpr uint64_t kUnitsPerMs = 10'000;
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;

void TraceFailure(oru::ITracer* tracer, int32_t line, const char* expression, oru::result_t rc) {
  oru::detail::TraceFailedResult(tracer, CheckLocation{kSchedulerSource, line, expression, kSucceeded}, rc);
}

// Not found is an answer of its own; other failures are traced.
oru::result_t ToleratingNotFound(oru::ITracer* tracer, int32_t line, oru::result_t rc) {
  if (oru::Succeeded(rc) || rc == oru::eNotFound) return rc;
  const CheckLocation location{kSchedulerSource, line, "ORU_SUCCEEDED(rc) || rc == oru::eNotFound", "bool"};
  ORU_TRACE(tracer, 300, << location << "result = false");
  return rc;
}

template <class Op>
Op SchedulerOp(ObjectRef* scheduler, uint32_t slot) {
  return belvok::ObjectOperation<Op>(scheduler, slot);
}

template <class Fn>
Fn KernelFunction(belvok::KernelId id) {
  return reinterpret_cast<Fn>(bv_oru::GetKernelFunction(id));
}

// A refused subscription fails the creation under the scheduler's own name.
struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kSchedulerSource, 0); }
};

}  // namespace

constinit const LogicRegistration kSchedulerRegistration =
    product_platform::DeclareLogic<SchedulerLogic, product_platform::Fires<bl::ISchedulerEvents>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kSchedulerClassId});

SchedulerLogic::SchedulerLogic(product_platform::LogicContext* context) : LogicImpl(context, "scheduler") {
  RegisterMessageHandler(product_platform::message_dispatcher::kListener,
                         product_platform::message_dispatcher::kGivenTarget, kClass,
                         [this](const product_platform::MessageArgs& message) {
                           return OnScheduleMessage(message.message_id);
                         });
  context->core()->AddExternalObject(kSchedulerClassId, static_cast<product_platform::ILogic*>(this));
}

SchedulerLogic::~SchedulerLogic() {
  oru::objptr_t<bl::IHostScheduler> host;
  {
    std::lock_guard lock(state_lock());
    host = std::move(m_host_scheduler);
  }
  if (host) {
    ORU_TRACE(tracer(), 700, << "Stopping oru scheduler... ");
    host->Stop();
    host.reset();
    ORU_TRACE(tracer(), 700, << "Oru scheduler released. ");
  }
}

// ---- the framework scheduler ---------------------------------------------

oru::result_t SchedulerLogic::GetScheduler(ObjectRef*& scheduler) {
  std::lock_guard lock(state_lock());
  if (m_scheduler == nullptr) {
    if (ObjectRef* configuration = context()->core()->GetConfigurationObject()) {
      ObjectRef* got = nullptr;
      const oru::result_t rc = belvok::ObjectOperation<belvok::GetServiceObjectOp>(
          configuration, belvok::kOpGetServiceObject)(configuration, 0, 0, belvok::kSchedulerServiceName, &got, 0);
      if (oru::Succeeded(rc)) m_scheduler = got;
    }
  }
  if (m_scheduler == nullptr) return kSchedulerNotReady;
  scheduler = m_scheduler;
  return oru::sOk;
}

oru::result_t SchedulerLogic::GetSchedulerOrTrace(ObjectRef*& scheduler, int32_t line) {
  const oru::result_t rc = GetScheduler(scheduler);
  if (oru::Failed(rc)) TraceFailure(tracer(), line, kGetSchedulerExpression, rc);
  return rc;
}

// ---- bl::IScheduler ------------------------------------------------------

oru::result_t SchedulerLogic::GetSchedule(uint32_t id, cSerializable* record) {
  std::lock_guard lock(state_lock());
  ObjectRef* scheduler = nullptr;
  if (const oru::result_t rc = GetSchedulerOrTrace(scheduler, 224); oru::Failed(rc)) return rc;
  const oru::result_t rc = BelvokErrorToOruResult(
      SchedulerOp<belvok::GetScheduleOp>(scheduler, belvok::kOpGetSchedule)(scheduler, kClass, id, record, nullptr));
  return ToleratingNotFound(tracer(), 226, rc);
}

oru::result_t SchedulerLogic::Add(const bl::Schedule& schedule) {
  const bv_oru::ScheduleRecord* record = schedule.record();
  if (record == nullptr) return oru::Failed(schedule.status()) ? schedule.status() : oru::eUnexpected;
  return Add(record->schedule_id, record, nullptr);
}

oru::result_t SchedulerLogic::Add(uint32_t id, const cSerializable* record, const char* name) {
  if (context()->core()->IsStopping()) {
    const bool persistent = record != nullptr && record->GetSerId() == bv_oru::ScheduleRecord::eIID &&
                            static_cast<const bv_oru::ScheduleRecord*>(record)->persistent != 0;
    if (!persistent) return 1;
  }
  std::lock_guard lock(state_lock());
  ObjectRef* scheduler = nullptr;
  if (const oru::result_t rc = GetSchedulerOrTrace(scheduler, 241); oru::Failed(rc)) return rc;
  // Given back to the root heap (system operation 54) when it goes.
  cStringObj name_string;
  if (name != nullptr) name_string.assign_cp_minus12(name);
  const oru::result_t rc = BelvokErrorToOruResult(SchedulerOp<belvok::SetScheduleExOp>(
      scheduler, belvok::kOpSetScheduleEx)(scheduler, kClass, id, record, 0, name != nullptr ? &name_string : nullptr));
  if (oru::Failed(rc)) {
    TraceFailure(tracer(), 245,
                 "bv_oru::BelvokErrorToOruResult(scheduler->SetScheduleEx(0x66a39c45, id, schedule, nullptr, name ? "
                 "&cStrObjName : nullptr))",
                 rc);
  }
  return rc;
}

oru::result_t SchedulerLogic::Remove(uint32_t id) {
  std::lock_guard lock(state_lock());
  ObjectRef* scheduler = nullptr;
  if (const oru::result_t rc = GetSchedulerOrTrace(scheduler, 252); oru::Failed(rc)) return rc;
  const oru::result_t rc = BelvokErrorToOruResult(
      SchedulerOp<belvok::RemoveScheduleOp>(scheduler, belvok::kOpRemoveSchedule)(scheduler, kClass, id));
  return ToleratingNotFound(tracer(), 254, rc);
}

oru::result_t SchedulerLogic::Enable(bool is_enabled) {
  std::lock_guard lock(state_lock());
  ObjectRef* scheduler = nullptr;
  if (const oru::result_t rc = GetSchedulerOrTrace(scheduler, 261); oru::Failed(rc)) return rc;
  const oru::result_t rc = BelvokErrorToOruResult(belvok::SystemOperation<belvok::SetBoolPropertyOp>(
      scheduler, belvok::kOpSetBoolProperty)(belvok::SystemOf(scheduler), belvok::kPropertyEnabled, is_enabled));
  if (oru::Failed(rc)) {
    TraceFailure(tracer(), 262, "bv_oru::BelvokErrorToOruResult(scheduler->set_pgENABLED(isEnabled))", rc);
    return rc;
  }
  return oru::sOk;
}

uint32_t SchedulerLogic::GetFrequency() {
  std::lock_guard lock(state_lock());
  ObjectRef* scheduler = nullptr;
  if (const oru::result_t rc = GetSchedulerOrTrace(scheduler, 374); oru::Failed(rc)) return static_cast<uint32_t>(rc);
  return belvok::SystemOperation<belvok::GetUint32PropertyOp>(scheduler, belvok::kOpGetUint32Property)(
      belvok::SystemOf(scheduler), belvok::kPropertyFrequency);
}

oru::result_t SchedulerLogic::SetFrequency(uint32_t frequency) {
  std::lock_guard lock(state_lock());
  ObjectRef* scheduler = nullptr;
  if (const oru::result_t rc = GetSchedulerOrTrace(scheduler, 381); oru::Failed(rc)) return rc;
  const oru::result_t rc = BelvokErrorToOruResult(belvok::SystemOperation<belvok::SetUint32PropertyOp>(
      scheduler, belvok::kOpSetUint32Property)(belvok::SystemOf(scheduler), belvok::kPropertyFrequency, frequency));
  if (oru::Failed(rc)) {
    TraceFailure(tracer(), 382, "bv_oru::BelvokErrorToOruResult(scheduler->set_pgFREQUENCY(frequency))", rc);
    return rc;
  }
  return oru::sOk;
}

bool SchedulerLogic::IsAvailable() {
  ObjectRef* scheduler = nullptr;
  return oru::Succeeded(GetScheduler(scheduler));
}

oru::result_t SchedulerLogic::EnumerateSchedules(std::vector<bl::ScheduleInfo>& list) {
  std::lock_guard lock(state_lock());
  ObjectRef* scheduler = nullptr;
  if (const oru::result_t rc = GetSchedulerOrTrace(scheduler, 269); oru::Failed(rc)) return rc;
  uint32_t cursor_class = 0;
  uint32_t cursor_id = 0;
  bv_oru::ScheduleRecord record;
  const auto next = SchedulerOp<belvok::NextScheduleOp>(scheduler, belvok::kOpNextSchedule);
  while (oru::Succeeded(next(scheduler, cursor_class, cursor_id, &record, 0))) {
    // A store that answers the same schedule again would never end the walk.
    const bool advanced = record.schedule_class_id > cursor_class ||
                          (record.schedule_class_id == cursor_class && record.schedule_id > cursor_id);
    if (!advanced) break;
    cursor_class = record.schedule_class_id;
    cursor_id = record.schedule_id;
    bl::ScheduleInfo info{record.schedule_id, record.schedule_class_id, bv_oru::WideToNarrowString(record.name),
                          bv_oru::BelvokLocalToUtc(record.next_run_time)};
    ORU_TRACE(tracer(), 700,
              << "Found schedule, classId: " << info.class_id << " id: " << info.id << " name: " << info.name
              << " nextRunTimeUTC: " << oru::datetime::ForTrace(info.next_run_utc));
    list.push_back(std::move(info));
    record.ResetToDefaults();
  }
  return oru::sOk;
}

oru::result_t SchedulerLogic::ChangeParameters(uint32_t class_id, uint32_t id) {
  return ChangeParameters(class_id, id, kDefaultShiftMs);
}

oru::result_t SchedulerLogic::ChangeParameters(uint32_t class_id, uint32_t id, uint32_t shift_ms) {
  std::lock_guard lock(state_lock());
  ObjectRef* scheduler = nullptr;
  if (const oru::result_t rc = GetSchedulerOrTrace(scheduler, 308); oru::Failed(rc)) return rc;
  return ChangeParametersLocked(scheduler, class_id, id, shift_ms);
}

oru::result_t SchedulerLogic::ChangeParametersLocked(ObjectRef* scheduler, uint32_t class_id, uint32_t id,
                                                     uint32_t shift_ms) {
  const auto get = SchedulerOp<belvok::GetScheduleOp>(scheduler, belvok::kOpGetSchedule);
  bv_oru::ScheduleRecord record;
  if (oru::Failed(get(scheduler, class_id, id, &record, nullptr))) return oru::eNotFound;
  bv_oru::ScheduleParams params;
  const bool found = oru::Succeeded(get(scheduler, class_id, id, nullptr, &params));
  ORU_TRACE(tracer(), 700,
            << "Change schedule parameters, classId: " << class_id << " Id: " << id << " timeshift: " << shift_ms
            << " params found: " << (found ? "yes" : "no"));

  // The new times are worked out before the schedule is removed, so that a
  // failure here leaves it as it was.
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  uint64_t start = bv_oru::UtcToBelvokLocal(win32::FileTimeToUint64(now) + uint64_t{shift_ms} * kUnitsPerMs);
  for (uint32_t& word : record.words20_26) word = 0;
  for (uint32_t& word : record.words28_31) word = 0;
  record.repeat_minutes = 0;
  // A period only in words 12-14 has no length to keep in step with.
  const uint64_t period = record.Repeats() ? record.PeriodSeconds() : 0;
  if (period != 0) {
    ORU_TRACE(tracer(), 700, << "Time shift seconds: " << period);
    const auto utc_now = KernelFunction<belvok::DateTimeFunction>(belvok::kDateTimeUtcNow);
    const auto difference = KernelFunction<belvok::DateTimeDifferenceFunction>(belvok::kDateTimeDifference);
    const auto add = KernelFunction<belvok::DateTimeAddFunction>(belvok::kDateTimeAdd);
    if (utc_now == nullptr || difference == nullptr || add == nullptr) return oru::eNotSupported;
    uint64_t current = 0;
    oru::result_t rc = utc_now(&current);
    if (oru::Failed(rc)) return rc;
    // The next run is local time: compare it with local time.
    current = bv_oru::UtcToBelvokLocal(bv_oru::FromBelvokDateTime(current));
    int64_t behind = 0;
    rc = difference(current, record.next_run_time, &behind, kNanosecondsPerSecond);
    if (oru::Failed(rc)) return rc;
    const auto p = static_cast<int64_t>(period);
    const int64_t k = behind > 0 ? behind / p + 1 : 1;
    rc = add(&start, 0, 0, -k * p);
    if (oru::Failed(rc)) return rc;
  }
  record.next_run_time = start;
  record.start_time = start;
  if (record.bound_time != 0 && record.bound_time < start) record.bound_time = start;

  SchedulerOp<belvok::RemoveScheduleOp>(scheduler, belvok::kOpRemoveSchedule)(scheduler, class_id, id);
  return BelvokErrorToOruResult(SchedulerOp<belvok::SetScheduleOp>(scheduler, belvok::kOpSetSchedule)(
      scheduler, class_id, id, &record, found ? &params : nullptr));
}

// ---- messages and events -------------------------------------------------

oru::result_t SchedulerLogic::OnScheduleMessage(uint32_t id) {
  if (context()->core()->IsStopping()) return oru::sOk;
  product_platform::IEventsDispatcher* dispatcher = m_firing.Get(locator(), bl::ISchedulerEvents::iid);
  if (dispatcher != nullptr) product_platform::FireEvent(dispatcher, &bl::ISchedulerEvents::OnSchedule, id);
  return oru::sOk;
}

void SchedulerLogic::OnProductStarted(bool) {
  void* raw = nullptr;
  oru::objptr_t<bl::IHostScheduler> host;
  if (oru::Succeeded(locator()->GetInterface(bl::IHostScheduler::iid, 0, &raw)) && raw != nullptr) {
    host = oru::objptr_t<bl::IHostScheduler>(static_cast<bl::IHostScheduler*>(raw));
  }
  if (!host) return;
  {
    std::lock_guard lock(state_lock());
    // A second start-up event keeps the one already started.
    if (m_host_scheduler) return;
    m_host_scheduler = host;
  }
  host->Start();
}

void SchedulerLogic::OnProductGoingToStop() {
  ObjectRef* configuration = context()->core()->GetConfigurationObject();
  if (ObjectRef* root = bv_oru::GetBelvokRoot(); root != nullptr && configuration != nullptr) {
    belvok::SystemOperation<belvok::UnregisterMessageClassOp>(root, belvok::kOpUnregisterMessageClass)(
        belvok::SystemOf(root), kClass, configuration);
  }
  std::lock_guard lock(state_lock());
  if (m_scheduler == nullptr) return;
  ORU_TRACE(tracer(), 700, << "Releasing TM... ");
  if (configuration != nullptr) {
    belvok::ObjectOperation<belvok::ReleaseServiceObjectOp>(configuration, belvok::kOpReleaseServiceObject)(
        configuration, 0, m_scheduler);
  }
  m_scheduler = nullptr;
  ORU_TRACE(tracer(), 700, << "Releasing TM done.");
}

}  // namespace bl_lib
