#include "ui_bridge/remote_client_factory.h"

#include <utility>

#include "runtime/exception.h"
#include "runtime/object_factory.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "ui_bridge/belvok_message_receiver.h"
#include "win32/processes/processes.h"
#include "win32/processes/wts.h"
#include "win32/security/rpc_context.h"
#include "win32/security/token.h"
#include "win32/system/last_error.h"

namespace ui_bridge {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/remote_belvok_client/remote_client_factory";
constexpr oru::result_t kProhibited = static_cast<oru::result_t>(0x80000066);
constexpr oru::result_t kAccessDenied = static_cast<oru::result_t>(0x80000045);
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

void TraceFailedCheck(oru::ITracer* tracer, int32_t line, const char* expression, oru::result_t rc) {
  const oru::detail::CheckLocation location{kSource, line, expression, "((oru::sOk) == _result)"};
  ORU_TRACE(tracer, 300, << location << "result = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
}

// The remote channel names the calling process from the socket itself; a
// caller naming another one is refused. Callers inside the module make no
// remote call and are taken at their word.
oru::result_t CheckCallerPid(oru::ITracer* tracer, uint32_t pid) {
  win32::RPC_CALL_ATTRIBUTES_V2_W attributes{};
  attributes.Version = 2;
  attributes.Flags = win32::RPC_QUERY_CLIENT_PID;
  const win32::RPC_STATUS status = win32::RpcServerInqCallAttributesW(nullptr, &attributes);
  if (status == win32::RPC_S_NO_CALL_ACTIVE) return oru::sOk;
  if (status != win32::RPC_S_OK) return oru::windows::ResultFromWin32Error(static_cast<uint32_t>(status));
  const auto caller = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(attributes.ClientPID));
  if (caller == pid) return oru::sOk;
  ORU_TRACE(tracer, 300, << "Refused facade for pid " << pid << ": the caller is pid " << caller);
  return kAccessDenied;
}

}  // namespace

RemoteClientFactory::RemoteClientFactory(oru::IServiceLocator* locator, ClientsCrashManager::Restarter restarter,
                                         ClientsCrashManager::UiModuleCheck is_ui_module)
    : LocatorObjectImpl(locator), m_crash(tracer(), locator, std::move(restarter), std::move(is_ui_module)) {}

RemoteClientFactory::~RemoteClientFactory() = default;

oru::result_t RemoteClientFactory::CreateTmFacade(uint32_t type, uint32_t pid, uint32_t session,
                                                  IBelvokTmFacade** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  try {
    const bool ui = type == kClientTypeUi;
    BelvokTmFacade::Client client{ui ? kClientKindUi : kClientKindOther, pid, ui ? session : kAllOnes, type};
    // Each facade keeps the factory, whose crash manager hears of its end.
    const auto self = oru::objptr_t<RemoteClientFactory>::share(this);
    auto facade = BelvokTmFacade::Create(
        services().locator(), client,
        [self](uint32_t p, uint32_t s) { self->m_crash.OnClientDisconnected(p, s, false); },
        [self](uint32_t p, uint32_t s) { self->m_crash.OnClientDisconnected(p, s, true); });
    void* raw = nullptr;
    const oru::result_t rc = facade->QueryInterface(IBelvokTmFacade::iid, &raw);
    if (oru::Failed(rc)) return rc;
    *out = static_cast<IBelvokTmFacade*>(raw);
    return oru::sOk;
  } catch (const oru::ResultCodeException& e) {
    ORU_TRACE(tracer(), 300, << "CreateTmFacade failed, rc = " << oru::detail::HexValue32(static_cast<uint32_t>(e.result())));
    return oru::Failed(e.result()) ? e.result() : oru::eUnexpected;
  } catch (...) {
    ORU_TRACE(tracer(), 300, << "CreateTmFacade failed");
    return oru::eUnexpected;
  }
}

oru::result_t RemoteClientFactory::CreateUiFacade(uint32_t pid, IBelvokTmFacade** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  if (m_accepting.load() == 0) {
    ORU_TRACE(tracer(), 500, << "UI tm facade has been shutdown");
    return kProhibited;
  }
  if (const oru::result_t checked = CheckCallerPid(tracer(), pid); oru::Failed(checked)) return checked;
  win32::DWORD session = 0;
  if (!win32::ProcessIdToSessionId(pid, &session)) {
    const oru::result_t rc = oru::windows::ResultFromWin32Error(win32::GetLastError());
    TraceFailedCheck(tracer(), __LINE__, "oru::windows::GetSessionIdByPid((oru::ProcessId)pid, sessionId)", rc);
    return rc;
  }
  IBelvokTmFacade* facade = nullptr;
  oru::result_t rc = CreateTmFacade(kClientTypeUi, pid, session, &facade);
  if (oru::Failed(rc)) {
    TraceFailedCheck(tracer(), __LINE__, "CreateTmFacade(client_type::Ui, pid, sessionId, tmp.Ref())", rc);
    return rc;
  }
  rc = m_crash.RegisterUiClient(pid, session);
  if (oru::Failed(rc)) {
    TraceFailedCheck(tracer(), __LINE__, "RegisterUiClient(pid, sessionId)", rc);
    // A process already registered asked again: its record stays and the
    // living process is not started a second time. Any other refused
    // facade ends by the unexpected road, which finds no record.
    if (m_crash.HasRecord(pid)) static_cast<BelvokTmFacade*>(facade)->ForgetSession();
    facade->Release();
    return rc;
  }
  *out = facade;
  return oru::sOk;
}

oru::result_t RemoteClientFactory::CreateCmdLineFacade(uint32_t pid,
                                                       const services::belvok_facade::CmdLineFacadeRequest* request,
                                                       IBelvokTmFacade** out) {
  if (out != nullptr) *out = nullptr;
  if (const oru::result_t checked = CheckCallerPid(tracer(), pid); oru::Failed(checked)) return checked;
  const bool flagged = request != nullptr && request->flag != 0;
  return CreateTmFacade(flagged ? kClientTypeCmdLineRequest : kClientTypeCmdLine, pid, kAllOnes, out);
}

oru::result_t RemoteClientFactory::CreateShellExFacade(IBelvokTmFacade** out) {
  return CreateTmFacade(kClientTypeShellEx, win32::GetCurrentProcessId(), kAllOnes, out);
}

oru::result_t RemoteClientFactory::CreateMessageReceiver(IBelvokMessageReceiver** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  try {
    auto receiver = BelvokMessageReceiver::Create(services().locator());
    void* raw = nullptr;
    const oru::result_t rc = receiver->QueryInterface(IBelvokMessageReceiver::iid, &raw);
    *out = static_cast<IBelvokMessageReceiver*>(raw);
    return rc;
  } catch (const oru::ResultCodeException& e) {
    return oru::Failed(e.result()) ? e.result() : oru::eUnexpected;
  } catch (...) {
    return oru::eUnexpected;
  }
}

oru::result_t RemoteClientFactory::Shutdown() {
  ORU_TRACE(tracer(), 700, << "Shutdown remote belvok client factory");
  m_accepting.exchange(0);
  m_crash.Shutdown();
  std::lock_guard lock(m_lock);
  m_session = kInvalidSession;
  return oru::sOk;
}

int32_t RemoteClientFactory::session() const {
  std::lock_guard lock(m_lock);
  return m_session;
}

oru::result_t CreateRemoteClientFactoryFactory(oru::IServiceLocator* locator, oru::IObjectFactory** out) {
  return oru::MakeGenericObjectFactory<RemoteClientFactory>(locator, out);
}

}  // namespace ui_bridge
