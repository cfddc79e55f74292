// A setting for logics that act on tasks through the older framework's task
// manager: a framework root with the module loaded, its task manager over the
// root's profile table, the host's bridge to both, the task-manager events as
// the task-manager events logic fires them (a bus), and a thread pool whose
// jobs the test runs. The task manager's state changes are fired as
// TaskStateChanged (and TaskFinished for an ended task) inside its call, or
// when the test delivers them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "belvok_host/task_manager.h"
#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "device_modes/public/profile_fields.h"
#include "device_modes/public/task_start_reason.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/objptr.h"

namespace device_modes::test {

class TaskManagerFixture : public ::testing::Test {
 protected:
  TaskManagerFixture() {
    belvok_host::InstallTaskManager(loaded.root);
    bridge = oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    ReportStates(belvok_host::StateReport::kInsideCall);
  }
  ~TaskManagerFixture() override {
    loaded.root.Profiles().SetStateListener(nullptr);
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  void ReportStates(belvok_host::StateReport report) {
    loaded.root.Profiles().SetStateListener([this](const belvok_host::ProfileStateChange& c) { StateChanged(c); },
                                            report);
  }

  void AddTask(const std::string& name, const std::string& type, uint32_t state = 0, uint32_t session = 1) {
    belvok_host::TaskProfile profile;
    profile.name = name;
    profile.type = type;
    profile.state = state;
    profile.session = session;
    loaded.root.Profiles().Add(profile);
  }
  std::vector<belvok_host::ProfileStateRequest> Requests(const std::string& name) {
    const auto profile = loaded.root.Profiles().Find(name);
    return profile ? profile->state_requests : std::vector<belvok_host::ProfileStateRequest>{};
  }
  // The requested states of slot 7 for `name`, in order.
  std::vector<uint32_t> RequestedStates(const std::string& name) {
    std::vector<uint32_t> states;
    for (const auto& r : Requests(name)) states.push_back(r.state);
    return states;
  }
  uint32_t StateOf(const std::string& name) {
    const auto profile = loaded.root.Profiles().Find(name);
    return profile ? profile->state : 0;
  }

  // The task manager tells of a state change, as the events logic fires it.
  void StateChanged(const belvok_host::ProfileStateChange& change) {
    cProfileBase profile;
    profile.sType.assign_utf16(std::u16string(change.type.begin(), change.type.end()).c_str());
    profile.sName.assign_utf16(std::u16string(change.name.begin(), change.name.end()).c_str());
    ProfileSessionId(profile) = change.session;
    profile.state = change.state;
    product_platform::FireEvent(bus[ITmProfileMessageEvents::iid], &ITmProfileMessageEvents::OnTmMessage, &profile);
  }
  void SetState(const std::string& name, uint32_t state) {
    const auto profile = loaded.root.Profiles().Find(name);
    ASSERT_TRUE(profile);
    loaded.root.Profiles().Update(name, [&](belvok_host::TaskProfile& p) { p.state = state; });
    StateChanged({profile->name, profile->type, profile->session, state});
  }

  // A requesting object with the properties given (none for -1); the host
  // keeps no property of value 0.
  belvok::ObjectRef* Requester(int64_t kind, int64_t time = -2) {
    belvok::ObjectRef* out = nullptr;
    EXPECT_EQ(belvok::SystemOperation<belvok::CreateChildOp>(loaded.root.Object(), belvok::kOpCreateChild)(
                  loaded.root.System(), loaded.root.Object(), &out, belvok::kInterfaceStringObject, 0, 0),
              0);
    const auto set = belvok::SystemOperation<belvok::SetPointerPropertyOp>(out, belvok::kOpSetPointerProperty);
    if (kind >= 0) set(belvok::SystemOf(out), kStartPropertyRequestKind, reinterpret_cast<void*>(kind));
    if (time != -2) set(belvok::SystemOf(out), kStartPropertyRequestTime, reinterpret_cast<void*>(time));
    return out;
  }

  // A start request: TaskStarting, then TaskStarted with its result; the
  // result of TaskStarting. `kind` -1: a service start; `scheduled`: the
  // context carries the scheduled marker.
  oru::result_t Start(const std::string& type, const std::string& name, int64_t kind, bool scheduled = false) {
    cStringObj type_text(std::u16string(type.begin(), type.end()).c_str());
    const std::u16string name_text(name.begin(), name.end());
    TaskStartRequest request{0, 0, 0, std::move(type_text), name_text.c_str()};
    cTaskStartParams context;
    context.scheduled = scheduled ? 1 : 0;
    context.object = Requester(kind);
    oru::result_t rc = oru::sOk;
    for (oru::IObject* sink : Sinks(ITaskPreprocessStartEvents::iid)) {
      rc = static_cast<ITaskPreprocessStartEvents*>(sink)->OnPreprocessStartTask(&request, &context);
      if (rc < 0) break;
    }
    product_platform::FireEvent(bus[ITaskStartPreprocessedEvents::iid],
                                &ITaskStartPreprocessedEvents::OnTaskStartPreprocessed, &request, &context, rc);
    if (rc >= 0) SetRunning(name);
    return rc;
  }
  // A scheduled start: ScheduledTaskStarting to every subscriber until one
  // says no, then ScheduledTaskStarted.
  bool ScheduledStart(const std::string& type, const std::string& name, uint32_t run_missed = 1) {
    cStringObj type_text(std::u16string(type.begin(), type.end()).c_str());
    const std::u16string name_text(name.begin(), name.end());
    TaskStartRequest request{0, 0, 0, std::move(type_text), name_text.c_str()};
    cProfileInfo info;
    ScheduleRunMissedStart(info) = run_missed;
    bool allowed = true;
    for (oru::IObject* sink : Sinks(ITaskStartEvents::iid)) {
      if (!static_cast<ITaskStartEvents*>(sink)->OnTaskStarting(&request, &info)) {
        allowed = false;
        break;
      }
    }
    product_platform::FireEvent(bus[IScheduledEventPreprocessedEvents::iid],
                                &IScheduledEventPreprocessedEvents::OnScheduledEventPreprocessed, &request, &info,
                                allowed);
    if (allowed) SetRunning(name);
    return allowed;
  }
  void SetRunning(const std::string& name) {
    if (loaded.root.Profiles().Find(name)) SetState(name, 0x300021);
  }

  product_platform::EventSinkList::Snapshot Sinks(oru::iid_t e) {
    return product_platform::EventsDispatcher::FromInterface(bus[e])->sinks().TakeSnapshot();
  }
  void RunJobs() {
    while (pool.KeptCount() != 0) pool.RunAll();
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::objptr_t<oru_host::BelvokBridge> bridge;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {ITaskStartEvents::iid, IScheduledEventPreprocessedEvents::iid,
                                        ITaskPreprocessStartEvents::iid, ITaskStartPreprocessedEvents::iid,
                                        ITmProfileMessageEvents::iid, bl_lib::ITracesEnabledEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
};

}  // namespace device_modes::test
