/*
 * Finds the Windows session whose user interface should show an ask-action alert and writes its id
 * for the caller. SetRoutingParams unwraps the action and passes its process id to Route, which
 * looks the process up in the process monitor, puts a living ancestor in its place if it has
 * ended, and turns the session into a GuiId. For session 0, IsService may walk the ancestry,
 * comparing accounts and parents with the id from ServicesProcessId. Route sets the invalid id
 * first, and that value stands as the default routing on its early returns.
 */
#include "ui_bridge/alert_routing_params.h"

#include <atomic>
#include <string>

#include "core/framework/logic_declaration.h"
#include "core/public/ask_action_params.h"
#include "runtime/belvok_root.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/public/ask_action_structures.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"

namespace ui_bridge {

namespace {

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr uint32_t kUnspecifiedProcess = 0xFFFFFFFF;
constexpr uint32_t kIdleProcess = 0;
constexpr uint32_t kSystemProcess = 4;
// QueryTermination is compared with this value alone, so a different answer, a failure included,
// counts as terminated.
constexpr uint32_t kStillRunning = 1;

// Zero means not found yet, so a failed search is repeated by the next ServicesProcessId call.
std::atomic<uint32_t> g_services_pid{0};

// A process id as "<decimal> (0x<hex>)".
struct Pid {
  uint32_t value;
};
oru::detail::TraceStream& operator<<(oru::detail::TraceStream& stream, Pid pid) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%x", pid.value);
  return stream << pid.value << " (0x" << hex << ")";
}

// LocalSystem, LocalService and NetworkService, byte for byte.
bool IsServiceAccount(const oru::vector_t<uint8_t>& sid) {
  // These give S-1-5-18, S-1-5-19 and S-1-5-20. The sizes are compared first because std::equal
  // would otherwise read past the end of a shorter sid.
  for (const uint32_t rid : {18u, 19u, 20u}) {
    const win32::SidBytes account = win32::MakeSid(5, {rid});
    if (sid.size() == account.size() && std::equal(account.begin(), account.end(), sid.data())) return true;
  }
  return false;
}

// "domain\\user"; empty when the lookup fails.
std::u16string AccountName(const oru::vector_t<uint8_t>& sid) {
  if (sid.size() == 0) return {};
  char16_t name[256] = {};
  char16_t domain[256] = {};
  win32::DWORD name_size = 256;
  win32::DWORD domain_size = 256;
  win32::SID_NAME_USE use{};
  if (!win32::LookupAccountSidW(nullptr, const_cast<uint8_t*>(sid.data()), name, &name_size, domain, &domain_size,
                                &use)) {
    return {};
  }
  return std::u16string(domain) + u"\\" + name;
}

// The cast is unchecked, so Fn must be the signature that belongs to the id. The result can be
// null, which the callers test before calling it.
template <class Fn>
Fn Kernel(belvok::KernelId id) noexcept {
  return reinterpret_cast<Fn>(bv_oru::GetKernelFunction(id));
}

uint32_t SessionOf(uint32_t pid) {
  const auto function = Kernel<belvok::ProcessSessionIdFunction>(belvok::kProcessSessionId);
  return function != nullptr ? function(pid) : belvok::kNoSession;
}

// A missing kernel function counts as level 0, so Route then leaves the decision on session 0 to
// IsService.
uint32_t SessionIsolationLevel() {
  const auto function = Kernel<belvok::SessionIsolationLevelFunction>(belvok::kSessionIsolationLevel);
  return function != nullptr ? function() : 0;
}

}  // namespace

constinit const product_platform::LogicRegistration kAlertRoutingParamsRegistration =
    product_platform::DeclareLogic<AlertRoutingParams>({.clsid = kAlertRoutingParamsClassId});

void ResetServicesProcessId() noexcept { g_services_pid.store(0); }

oru::objptr_t<oru::ITracer> AlertRoutingParams::ModuleTracer() {
  oru::objptr_t<oru::ITracer> module_tracer;
  void* raw = nullptr;
  if (locator()->GetInterface(oru::ITracer::iid, 0, &raw) >= 0 && raw != nullptr) {
    module_tracer = oru::objptr_t<oru::ITracer>(static_cast<oru::ITracer*>(raw));
  }
  return module_tracer;
}

void AlertRoutingParams::SetRoutingParams(cSerializable* action, GuiId* routing) {
  if (action == nullptr) return;
  // One level is unwrapped. The nested action may itself be null, hence the second null test
  // before the type check.
  if (action->IsBasedOn(cCancelableAskAction::eIID)) action = static_cast<cCancelableAskAction*>(action)->nestedAskAction;
  if (action == nullptr || !action->IsBasedOn(cAskActionParams::eIID)) return;
  // The asking process is the first of the record's ids, the word after its
  // header and its leading value.
  const uint32_t pid = static_cast<const cAskActionParams*>(action)->ids[0];
  const oru::result_t rc = Route(pid, routing);
  if (rc != oru::sOk) {
    ORU_TRACE(tracer(), 300, << "AskAction failed to set routing params, error " << oru::detail::HexValue32(rc));
  }
}

oru::result_t AlertRoutingParams::Route(uint32_t pid, GuiId* routing) {
  // A caller that wants only the result code may pass null; the writes then go to a local.
  GuiId unused;
  if (routing == nullptr) routing = &unused;
  *routing = GuiId::Invalid();
  if (pid == kUnspecifiedProcess) {
    ORU_TRACE(tracer(), 700, << "Process was not specified: go to the default routing");
    return oru::sOk;
  }
  ORU_TRACE(tracer(), 700, << "Get routing params for pid " << Pid{pid});
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(IProcessMonitor::iid, 0, &raw);
  if (oru::Failed(rc) || raw == nullptr) {
    ORU_TRACE(tracer(), 300,
              << "Process monitor is not available, error "
              << oru::detail::HexValue32(oru::Failed(rc) ? rc : oru::eUnexpected));
    return kNotReady;
  }
  const oru::objptr_t<IProcessMonitor> monitor(static_cast<IProcessMonitor*>(raw));
  oru::objptr_t<IMonitoredProcess> process;
  rc = monitor->GetProcess(pid, process.put());
  if (rc != oru::sOk || !process) {
    ORU_TRACE(tracer(), 300,
              << "Invalid process id: go to the default routing: "
              << oru::detail::HexValue32(rc != oru::sOk ? rc : oru::eUnexpected));
    return oru::sOk;
  }
  uint32_t session = SessionOf(pid);
  uint32_t exit_code = 0;
  if (process->QueryTermination(&exit_code) != kStillRunning) {
    // The nearest living ancestor stands in; the walk is bounded so that a
    // parent chain that never ends (a cycle) cannot hold the caller.
    oru::objptr_t<IMonitoredProcess> current = process;
    bool alive = false;
    // Steps run from 0 to kMaxAncestorSteps inclusive, so with a limit of 100 up to 101 parents
    // are tried.
    for (uint32_t step = 0; step <= kMaxAncestorSteps; ++step) {
      oru::objptr_t<IMonitoredProcess> parent;
      rc = current->GetParent(parent.put());
      if (rc != oru::sOk || !parent) break;
      current = parent;
      if (current->QueryTermination(&exit_code) == kStillRunning) {
        alive = true;
        break;
      }
    }
    if (!alive) {
      // When the chain ended in an empty parent or the step limit was reached, rc is still sOk, so
      // the trace names eInvalidArgument instead.
      ORU_TRACE(tracer(), 300,
                << "Failed to find alive ancestor of process " << Pid{pid} << ", error "
                << oru::detail::HexValue32(rc != oru::sOk ? rc : oru::eInvalidArgument));
      return oru::eInvalidArgument;
    }
    uint32_t ancestor = 0;
    rc = current->GetProcessId(&ancestor);
    if (rc != oru::sOk) {
      ORU_TRACE(tracer(), 300,
                << "Invalid ancestor of process " << Pid{pid} << ", error " << oru::detail::HexValue32(rc));
      return oru::eInvalidArgument;
    }
    ORU_TRACE(tracer(), 700, << "Pid " << Pid{pid} << " is substituted with ancestor pid  " << Pid{ancestor});
    // The ancestor now replaces the process for the session test, the service walk and the traces.
    // If pid 500 has ended and its parent 300 still runs, the alert follows the session of 300.
    process = current;
    pid = ancestor;
    session = SessionOf(pid);
  }
  if (session == belvok::kNoSession) {
    ORU_TRACE(tracer(), 300, << "Failed to get session of the process: go to the default routing");
    return oru::sOk;
  }
  // The order saves work: a process outside session 0 is not tested as a service at all, and an
  // isolation level above 4 settles the matter without the walk. Only at level 4 or below does
  // IsService have to tell a service from a user process.
  if (session == 0 && (SessionIsolationLevel() > 4 || IsService(*monitor, *process))) {
    ORU_TRACE(tracer(), 700, << "Process " << Pid{pid} << " is a service. It will be routed by default.");
    return oru::sOk;
  }
  const GuiId gui = GuiId::FromSession(session);
  char hex[24];
  std::snprintf(hex, sizeof(hex), "0x%llx", static_cast<unsigned long long>(gui.value()));
  ORU_TRACE(tracer(), 700, << "Process " << Pid{pid} << " will be routed to gui " << hex);
  *routing = gui;
  return oru::sOk;
}

// The parent of the process this code runs in is taken for services.exe. Callers that race may
// each search and store their result.
uint32_t AlertRoutingParams::ServicesProcessId(IProcessMonitor& monitor) {
  uint32_t known = g_services_pid.load();
  if (known != 0) return known;
  const auto current_pid = Kernel<belvok::CurrentProcessIdFunction>(belvok::kCurrentProcessId);
  oru::objptr_t<IMonitoredProcess> self;
  oru::objptr_t<IMonitoredProcess> parent;
  uint32_t found = 0;
  // The chain stops at the first failure with found still 0. It is reset below only when
  // GetProcessId itself fails, because that call may have written to it.
  if (current_pid != nullptr && monitor.GetProcess(current_pid(), self.put()) == oru::sOk && self &&
      self->GetParent(parent.put()) == oru::sOk && parent && parent->GetProcessId(&found) != oru::sOk) {
    found = 0;
  }
  g_services_pid.store(found);
  ORU_TRACE(ModuleTracer().get(), 700, << "PID of services.exe is " << Pid{found});
  return found;
}

bool AlertRoutingParams::IsService(IProcessMonitor& monitor, IMonitoredProcess& start) {
  const oru::objptr_t<oru::ITracer> module_tracer = ModuleTracer();
  uint32_t pid = 0;
  if (start.GetProcessId(&pid) != oru::sOk) {
    ORU_TRACE(module_tracer.get(), 700, << "Failed to get process id");
    return false;
  }
  const uint32_t services_pid = ServicesProcessId(monitor);
  // The holder takes over a raw pointer without counting it, as with the GetInterface results
  // above. The borrowed start therefore needs the AddRef that follows, or the holder would release
  // a reference it does not own.
  oru::objptr_t<IMonitoredProcess> current(&start);
  start.AddRef();
  bool service = false;
  for (uint32_t step = 0;; ++step) {
    const oru::result_t sandbox = start.QuerySandbox();
    if (sandbox == 0) {
      ORU_TRACE(module_tracer.get(), 700, << "Process " << Pid{pid} << " is from sandbox (NOT a service)");
      return false;
    }
    if (sandbox < 0) break;
    oru::vector_t<uint8_t> sid;
    oru::objptr_t<IMonitoredProcess> parent;
    uint32_t parent_pid = 0;
    if (current->GetUserSid(&sid) != oru::sOk || current->GetParent(parent.put()) != oru::sOk || !parent ||
        parent->GetProcessId(&parent_pid) != oru::sOk) {
      break;
    }
    // Without the test for 0, an unknown services id would match a process whose parent is pid 0.
    // The account belongs to current, so a process under an ordinary account that descends from a
    // service is recognised on a later step.
    if ((services_pid != 0 && parent_pid == services_pid) || IsServiceAccount(sid)) {
      ORU_TRACE(module_tracer.get(), 700,
                << "Process " << Pid{pid} << " is a service: m_ParentNativePid (" << Pid{parent_pid}
                << "), m_sUserName(" << AccountName(sid).c_str() << ")");
      service = true;
      break;
    }
    if (parent_pid == kIdleProcess || parent_pid == kSystemProcess) break;
    // Checked before moving up, so the starting process and at most 100 ancestors are examined.
    if (step >= kMaxAncestorSteps) break;
    current = parent;
  }
  if (!service) ORU_TRACE(module_tracer.get(), 700, << "Process " << Pid{pid} << " is NOT a service");
  return service;
}

}  // namespace ui_bridge
