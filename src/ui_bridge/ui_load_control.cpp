#include "ui_bridge/ui_load_control.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/lifecycle/product_info.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/system_info_provider.h"
#include "platform_utils/instance_guard.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/belvok_tm_facade.h"
#include "win32/system/clock.h"
#include "win32/system/hex_text.h"

namespace ui_bridge {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/ui_load_control";
constexpr uint32_t kLineSessionSubscription = 96;
constexpr uint32_t kLineTimer = 180;
constexpr uint32_t kLineTimerSet = 183;

constexpr int64_t kFileTimeUnitsPerSecond = 10'000'000;

// "101 (0x65)".
std::string ProcessText(uint32_t process_id) {
  return std::to_string(process_id) + " (0x" +
         ::win32::text::HexNumberText(process_id, ::win32::text::HexCase::kLower) + ")";
}

std::string KeyText(uint64_t key) { return std::to_string(static_cast<int64_t>(key)); }

}  // namespace

GuiSessionFacilities SystemGuiSessionFacilities() {
  GuiSessionFacilities facilities;
  facilities.processSession = [](uint32_t process_id) { return platform_utils::GetProcessSessionId(process_id); };
  facilities.makeGuard = [](const std::u16string& name, uint32_t session) -> std::shared_ptr<void> {
    const oru::string16_t data_folder = platform::ProductInfo::GetInstance().ExpandPath(oru::string16_t(u"DataRoot"));
    platform_utils::InstanceGuardResult guard =
        platform_utils::CreateInstanceGuard(name.c_str(), nullptr, session, data_folder);
    return std::move(guard.state);
  };
  return facilities;
}

constinit const product_platform::LogicRegistration kUiLoadControlRegistration =
    product_platform::DeclareLogic<UiLoadControl, product_platform::Requires<IProductLifeCycleState, IBvRemoteApi>,
                                   product_platform::Fires<IGuiReadyEvents, IGuiDisconnectedEvents>>(
        {.clsid = kUiLoadControlClassId});

UiLoadControl::UiLoadControl(product_platform::LogicContext* context)
    : UiLoadControl(context, SystemGuiSessionFacilities()) {}

void UiLoadControl::CompleteCreation() {
  if (context()->dispatcher() == nullptr) return;
  RegisterMessageHandler(
      product_platform::message_dispatcher::kListener, product_platform::message_dispatcher::kDefaultTarget,
      kGuiMessageClass,
      [this](const product_platform::MessageArgs& message) { return OnMessage(message.message_id, message.object); });
}

UiLoadControl::UiLoadControl(product_platform::LogicContext* context, GuiSessionFacilities facilities)
    : LogicImpl(context, "UiLoadControl"), m_facilities(std::move(facilities)) {
  oru::CheckResult(SubscribeThrough<product_platform::ISessionChangeEventsSubscription>(
                       ISessionChangeEvents::iid, product_platform::ISessionChangeEventsSubscription::iid,
                       static_cast<ISessionChangeEvents*>(this)),
                   kSource, kLineSessionSubscription);
}

void UiLoadControl::AcquireDependencies() {
  GetInterfaceLazy(m_lifeCycle);
  GetInterfaceLazy(m_processIds);
}

bool UiLoadControl::IsInitMode() {
  IProductLifeCycleState* life_cycle = GetInterfaceLazy(m_lifeCycle);
  return life_cycle != nullptr && life_cycle->IsInitMode();
}

bool UiLoadControl::IsGuiLoadPostponed() {
  std::lock_guard lock(state_lock());
  if (!m_ready) {
    bool lifted = false;
    try {
      lifted = IsInitMode();
    } catch (...) {
      ManageCurrentException();
    }
    if (!lifted) {
      ISystemInfoProvider* raw = nullptr;
      if (oru::GetInterface<ISystemInfoProvider>(locator(), &raw) >= 0 && raw != nullptr) {
        const oru::objptr_t<ISystemInfoProvider> provider(raw);
        bool changed = false;
        lifted = provider->IsOsChanged(&changed) >= 0 && changed;
      }
    }
    if (lifted) m_ready = true;
  }
  return !m_ready;
}

void UiLoadControl::Initialize() {
  {
    std::lock_guard lock(state_lock());
    if (m_initialized) {
      ORU_TRACE(tracer(), 700, << "Already initialized");
      return;
    }
    m_initialized = true;
  }
  ORU_TRACE(tracer(), 700, << "Initialize");
  bool ready_now = true;
  try {
    const auto provider = oru::GetInterfaceChecked<ISystemInfoProvider>(locator());
    oru::types::vector_t<ActiveSessionInfo> sessions;
    oru::CheckResult(provider->GetActiveSessions(&sessions), kSource, kLineTimer);
    uint64_t latest = 0;
    for (const ActiveSessionInfo& session : sessions) latest = std::max(latest, session.logonTime);
    if (latest != 0) {
      const uint64_t now = win32::GetClock().SystemTimeAsFileTime();
      int64_t seconds = static_cast<int64_t>(now - latest) / kFileTimeUnitsPerSecond;
      ORU_TRACE(tracer(), 700, << "Uptime from last session logon is " << seconds << " second(s)");
      if (seconds <= int64_t{0xFFFFFFFF}) {
        if (seconds < 0) {
          ORU_TRACE(tracer(), 700, << "System time change detected");
          seconds = 0;
        }
        if (seconds < kGuiHoldSeconds) {
          StartTimer(kGuiHoldSeconds - seconds);
          ready_now = false;
        }
      }
    }
  } catch (...) {
    ManageCurrentException();
    ready_now = true;
  }
  if (ready_now) ReadyProcedure();
}

void UiLoadControl::StartTimer(int64_t seconds) {
  std::lock_guard lock(state_lock());
  if (context()->core()->IsStopping()) return;
  if (!m_timer) m_timer = oru::GetInterfaceChecked<ITimer>(locator());
  ORU_TRACE(tracer(), 700, << "Postpone on gui connected events, timeout = " << seconds);
  oru::CheckResult(m_timer->Set(static_cast<oru::IRunnable*>(this), static_cast<uint32_t>(seconds * 1000)), kSource,
                   kLineTimerSet);
}

oru::result_t UiLoadControl::Run() {
  ReadyProcedure();
  return oru::sOk;
}

void UiLoadControl::FireGuiReady(uint32_t process_id) {
  ORU_TRACE(tracer(), 700, << "Firing OnGuiReady(" << ProcessText(process_id) << ")");
  product_platform::FireEvent(m_readyEvents.Get(locator(), IGuiReadyEvents::iid), &IGuiReadyEvents::OnGuiReady,
                              process_id);
}

void UiLoadControl::ReadyProcedure() {
  std::vector<uint32_t> pending;
  oru::objptr_t<ITimer> timer;
  {
    std::lock_guard lock(state_lock());
    m_trackedLogon = kNoLogon;
    if (m_ready) return;
    m_ready = true;
    pending.swap(m_pendingGuis);
    timer = std::move(m_timer);
    if (timer) timer->Cancel(static_cast<oru::IRunnable*>(this));
  }
  timer.reset();
  ORU_TRACE(tracer(), 700, << "FireOnReadyBootCompleted");
  product_platform::FireEvent(m_readySinks, &IUiLoadControlEvents::OnReadyBootCompleted);
  for (const uint32_t process_id : pending) FireGuiReady(process_id);
}

void UiLoadControl::OnSessionChange(uint8_t code, uint64_t key) {
  if (code == kSessionLogon) {
    Logon(key);
  } else if (code == kSessionLogoff) {
    Logoff(key);
  }
}

void UiLoadControl::Logon(uint64_t key) {
  ORU_TRACE(tracer(), 700, << "Session " << KeyText(key) << " logon");
  std::lock_guard lock(state_lock());
  try {
    if (key == m_trackedLogon) return;
    const uint64_t previous = m_trackedLogon;
    m_trackedLogon = key;
    if (previous == kNoLogon && !IsInitMode()) {
      ORU_TRACE(tracer(), 700, << "Postpone on gui connected events");
      m_ready = false;
    }
    StartTimer(kGuiHoldSeconds);
  } catch (...) {
    ManageCurrentException();
    ReadyProcedure();
  }
}

void UiLoadControl::Logoff(uint64_t key) {
  ORU_TRACE(tracer(), 700, << "Session " << KeyText(key) << " logoff");
  std::lock_guard lock(state_lock());
  if (key == m_trackedLogon) ReadyProcedure();
}

void UiLoadControl::OnProductStarted(bool) {
  ExecuteAsync([this] { Initialize(); });
}

void UiLoadControl::OnProductGoingToStop() {
  oru::objptr_t<ITimer> timer;
  {
    std::lock_guard lock(state_lock());
    timer = std::move(m_timer);
  }
  if (timer) timer->CancelAndWait(static_cast<oru::IRunnable*>(this));
}

oru::result_t UiLoadControl::OnMessage(uint32_t message_id, belvok::ObjectRef* client) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (message_id == kGuiConnectedMessage) {
      if (const uint32_t process_id = ClientProcessId(client)) GuiConnected(process_id);
    } else if (message_id == kGuiDisconnectedMessage) {
      if (const uint32_t process_id = ClientProcessId(client)) GuiDisconnected(process_id);
    }
    return oru::sOk;
  });
}

uint32_t UiLoadControl::ClientProcessId(belvok::ObjectRef* client) {
  uint32_t process_id = 0;
  // A remote client's object carries its pid; the service is for the rest.
  if (client != nullptr && client->system_table != nullptr) {
    const auto read = belvok::SystemOperation<belvok::ReadSizedPropertyOp>(client, belvok::kOpReadSizedProperty);
    if (read != nullptr && oru::Succeeded(read(belvok::SystemOf(client), kPropertyClientPid, &process_id,
                                               sizeof(process_id))) && process_id != 0) {
      return process_id;
    }
    process_id = 0;
  }
  oru::result_t rc = oru::eUnexpected;
  try {
    if (IBvRemoteApi* service = GetInterfaceLazy(m_processIds)) rc = service->GetClientProcessId(client, &process_id);
  } catch (...) {
    rc = ManageCurrentException();
  }
  if (rc < 0) {
    ORU_TRACE(tracer(), 300, << "Failed to get GUI PID, err = " << oru::detail::HexValue32(rc));
    return 0;
  }
  return process_id;
}

void UiLoadControl::GuiConnected(uint32_t process_id) {
  ORU_TRACE(tracer(), 700, << "GUI (" << ProcessText(process_id) << ") connected");
  AddGuardReference(process_id);
  bool postponed = false;
  {
    std::lock_guard lock(state_lock());
    postponed = IsGuiLoadPostponed();
    if (postponed) {
      ORU_TRACE(tracer(), 700, << "Postpone on gui connected event");
      m_pendingGuis.push_back(process_id);
    }
  }
  if (!postponed) FireGuiReady(process_id);
}

void UiLoadControl::GuiDisconnected(uint32_t process_id) {
  ORU_TRACE(tracer(), 700, << "GUI (" << ProcessText(process_id) << ") disconnected");
  DropGuardReference(process_id);
  product_platform::FireEvent(m_disconnectedEvents.Get(locator(), IGuiDisconnectedEvents::iid),
                              &IGuiDisconnectedEvents::OnGuiDisconnected, process_id);
  std::lock_guard lock(state_lock());
  const auto found = std::find(m_pendingGuis.begin(), m_pendingGuis.end(), process_id);
  if (found != m_pendingGuis.end()) m_pendingGuis.erase(found);
}

void UiLoadControl::AddGuardReference(uint32_t process_id) {
  const uint32_t session = m_facilities.processSession ? m_facilities.processSession(process_id) : 0xFFFFFFFF;
  if (session == 0xFFFFFFFF) return;
  std::lock_guard lock(state_lock());
  std::vector<std::shared_ptr<void>>& references = m_guards[session];
  if (references.empty()) {
    const std::u16string name =
        std::u16string(platform::ProductInfo::GetInstance().record().display_name.c_str()) + u".GUI";
    std::shared_ptr<void> guard = m_facilities.makeGuard ? m_facilities.makeGuard(name, session) : nullptr;
    if (guard) references.push_back(std::move(guard));
  } else {
    references.push_back(references.front());
  }
  ORU_TRACE(tracer(), 700, << "Create GUI duplicate instance guard, pid = " << process_id << ", sessionId = " << session
                           << ", ref count = " << static_cast<uint32_t>(references.size()));
}

void UiLoadControl::DropGuardReference(uint32_t process_id) {
  const uint32_t session = m_facilities.processSession ? m_facilities.processSession(process_id) : 0xFFFFFFFF;
  if (session == 0xFFFFFFFF) return;
  std::shared_ptr<void> last;
  std::lock_guard lock(state_lock());
  const auto found = m_guards.find(session);
  if (found == m_guards.end()) return;
  if (!found->second.empty()) {
    last = std::move(found->second.back());
    found->second.pop_back();
  }
  ORU_TRACE(tracer(), 700, << "Release GUI duplicate instance guard, pid = " << process_id
                           << ", sessionId = " << session
                           << ", ref count = " << static_cast<uint32_t>(found->second.size()));
  if (found->second.empty()) m_guards.erase(found);
}

}  // namespace ui_bridge
