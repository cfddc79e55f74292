#include "device_modes/connected_standby.h"

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace device_modes {

namespace {

const oru::string8_t kModeId("ConnectedStandby");

constexpr uint32_t kSubscriptionLine = 42;

}  // namespace

constinit const product_platform::LogicRegistration kConnectedStandbyRegistration = product_platform::DeclareLogic<
    ConnectedStandby, product_platform::Requires<bl::IScheduler, IDnxInfoProvider, IResourceSavingTaskManager>,
    product_platform::MayUse<IPowerModeObserver>>({.clsid = kConnectedStandbyClassId});

ConnectedStandby::ConnectedStandby(product_platform::LogicContext* context) : LogicImpl(context, "ConnectedStandby") {
  m_holder = std::make_unique<DnxExecutionModeHolder>(locator(), GetInterfaceLazy(m_dnx));
  oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(bl_lib::IPowerEvents::iid,
                                                                      bl_lib::IPowerEventsSubscription::iid,
                                                                      static_cast<bl_lib::IPowerEvents*>(this)),
                   kConnectedStandbySource, kSubscriptionLine);
}

void ConnectedStandby::AcquireDependencies() {
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_dnx);
  GetInterfaceLazy(m_manager);
  Observer();
}

IPowerModeObserver* ConnectedStandby::Observer() { return GetOptionalInterfaceLazy(m_observer); }

oru::result_t ConnectedStandby::SetTaskTypesToSuppress(const bl_lib::PowerSavingTaskList& tasks) {
  TaskTypeModeEntryList entries;
  for (const bl_lib::PowerSavingTask& task : tasks) entries.push_back(TaskTypeModeEntry{task.type, task.flags, task.kinds});
  GetInterfaceLazy(m_manager)->TaskTypes()->SetModeSuppressions(kModeId, entries, kConnectedStandbyCancelReason);
  return oru::sOk;
}

oru::result_t ConnectedStandby::OnSystemSuspending() {
  ConnectedStandbyChanged(true);
  return oru::sOk;
}

oru::result_t ConnectedStandby::OnSystemWakedUp() {
  ConnectedStandbyChanged(false);
  return oru::sOk;
}

void ConnectedStandby::ConnectedStandbyChanged(bool begins) {
  ORU_TRACE(tracer(), 700, << (begins ? "Begins" : "Has ended"));
  std::lock_guard lock(state_lock());
  if (begins && m_in_standby) {
    // A second reading would put 60000 over the frequency to come back.
    ORU_TRACE(tracer(), 700, << "Connected standby has begun already");
    return;
  }
  void* raw = nullptr;
  const oru::result_t rc = locator()->GetInterface(IRemoteCallsState::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw != nullptr) {
    const oru::objptr_t<IRemoteCallsState> remote(static_cast<IRemoteCallsState*>(raw));
    remote->SetRemoteCallsState(!begins);
  } else {
    ORU_TRACE(tracer(), 300, << "Failed to set remote calls state");
  }
  bl::IScheduler* scheduler = GetInterfaceLazy(m_scheduler);
  IResourceSavingTaskManager* manager = GetInterfaceLazy(m_manager);
  if (begins) {
    manager->Modes()->EnableMode(kModeId);
    m_holder->Pause();
    if (IPowerModeObserver* observer = Observer()) observer->OnPowerModeBegin();
    m_saved_frequency = scheduler->GetFrequency();
    m_in_standby = true;
    scheduler->SetFrequency(kStandbyFrequency);
    return;
  }
  manager->Modes()->DisableMode(kModeId);
  m_holder->Resume();
  if (IPowerModeObserver* observer = Observer()) observer->OnPowerModeEnd();
  const bool was_in_standby = m_in_standby;
  m_in_standby = false;
  // Another frequency set meanwhile is somebody else's and stays.
  if (!was_in_standby || scheduler->GetFrequency() != kStandbyFrequency) return;
  scheduler->SetFrequency(m_saved_frequency);
}

}  // namespace device_modes
