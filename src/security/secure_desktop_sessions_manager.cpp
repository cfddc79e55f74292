#include "security/secure_desktop_sessions_manager.h"

#include <stdexcept>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/object_impl.h"
#include "runtime/trace_stream.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/security/rpc_context.h"

namespace halcor_common::secure_desktop {
namespace {

constexpr const char* kSource = "security/secure_desktop_sessions_manager.cpp";
#define ZTR_SDSM(name) "[halcor_common::secure_desktop::SecureDesktopSessionsManager::" name "] "
#define ZTR_SDSS(name) "[halcor_common::secure_desktop::SecureDesktopSessionsManager::ScopedSecureDesktopSession::" name "] "
constexpr uint32_t kSessionTimeoutMs = 120000;
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kAccessDenied = static_cast<oru::result_t>(0x80000045);
constexpr oru::result_t kInvalidState = static_cast<oru::result_t>(0x8000006A);

// The method's prefix with " begin" on entry and " end" on exit.
class TraceScope {
 public:
  TraceScope(oru::ITracer* tracer, const char* prefix) : m_tracer(tracer), m_prefix(prefix) {
    ORU_TRACE(m_tracer, 700, << m_prefix << " begin");
  }
  ~TraceScope() { ORU_TRACE(m_tracer, 700, << m_prefix << " end"); }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  oru::ITracer* m_tracer;
  const char* m_prefix;
};

void CheckResult(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kSource, line, rc);
}

// The pid of the client whose call the thread serves; 0 outside a call.
uint32_t CallerPid() {
  win32::RPC_CALL_ATTRIBUTES_V2_W attributes{};
  attributes.Version = 2;
  attributes.Flags = win32::RPC_QUERY_CLIENT_PID;
  if (win32::RpcServerInqCallAttributesW(nullptr, &attributes) != win32::RPC_S_OK) return 0;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(attributes.ClientPID));
}

}  // namespace

struct SecureDesktopSessionsManager::Waiter {
  win32::HANDLE event = nullptr;
};

class SecureDesktopSessionsManager::ConfirmationSession final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  ConfirmationSession(SecureDesktopSessionsManager* manager, uint32_t session_id)
      : manager(manager), session_id(session_id) {}
  ~ConfirmationSession() override {
    // Closed, not terminated: a record goes with its last request.
    if (process != nullptr) win32::CloseHandle(process);
  }

  oru::result_t Run() override {
    manager->OnSessionTimeout(this);
    return oru::sOk;
  }

  SecureDesktopSessionsManager* const manager;  // not held
  const uint32_t session_id;
  // Guarded by the manager's lock.
  bool listed = true;
  std::list<Waiter*> waiters;
  oru::objptr_t<ISecureDesktopSession> host;
  win32::HANDLE process = nullptr;
  uint32_t host_pid = 0;  // of the last start for this record
};

class SecureDesktopSessionsManager::ScopedSecureDesktopSession final
    : public oru::ObjectImpl<ISecureDesktopSession> {
 public:
  explicit ScopedSecureDesktopSession(SecureDesktopSessionsManager* manager)
      : m_manager(oru::objptr_t<SecureDesktopSessionsManager>::share(manager)),
        m_tracer(oru::objptr_t<oru::ITracer>::share(manager->tracer())) {
    m_waiter.event = win32::CreateEventA(nullptr, win32::kTrue, win32::kFalse, nullptr);
    if (m_waiter.event == nullptr) {
      throw oru::CheckResultFailedException::FromWindowsError(kSource, __LINE__, win32::GetLastError());
    }
    ORU_TRACE(m_tracer.get(), 700, << ZTR_SDSS("ScopedSecureDesktopSession") << "call");
  }

  ~ScopedSecureDesktopSession() override {
    {
      TraceScope scope(m_tracer.get(), ZTR_SDSS("~ScopedSecureDesktopSession"));
      if (m_record) m_manager->RemoveSessionRequest(m_record.get(), &m_waiter);
    }
    m_host.reset();
    m_record.reset();
    if (m_waiter.event != nullptr) win32::CloseHandle(m_waiter.event);
  }

  oru::result_t RequestSecureDesktop(int32_t reason, bool option, const char16_t* additional_info,
                                     uint32_t* verdict, int64_t* time_to_live) override {
    TraceScope scope(m_tracer.get(), ZTR_SDSS("RequestSecureDesktop"));
    if (!Serving()) return kInvalidState;
    return m_host->RequestSecureDesktop(reason, option, additional_info, verdict, time_to_live);
  }

  oru::result_t RequestSecureDesktopWithPassword(int32_t reason, bool option, const char16_t* additional_info,
                                                 oru::anydescrptr_holder_t<>* answer, uint32_t* verdict,
                                                 int64_t* time_to_live) override {
    TraceScope scope(m_tracer.get(), ZTR_SDSS("RequestSecureDesktopWithPassword"));
    if (!Serving()) return kInvalidState;
    return m_host->RequestSecureDesktopWithPassword(reason, option, additional_info, answer, verdict, time_to_live);
  }

  oru::result_t CancelSecureDesktop() override {
    TraceScope scope(m_tracer.get(), ZTR_SDSS("CancelSecureDesktop"));
    if (!Serving()) return kInvalidState;
    return m_host->CancelSecureDesktop();
  }

  Waiter* waiter() noexcept { return &m_waiter; }
  // Whether the host acquired still serves the record: a time-out, an
  // unregistration or a removal dropped it.
  bool Serving() const {
    if (!m_host) return false;
    std::lock_guard lock(m_manager->m_lock);
    return m_record && m_record->host.get() == m_host.get();
  }
  void SetRecord(oru::objptr_t<ConfirmationSession> record) { m_record = std::move(record); }
  void SetHost(oru::objptr_t<ISecureDesktopSession> host) { m_host = std::move(host); }

 private:
  oru::objptr_t<ISecureDesktopSession> m_host;
  oru::objptr_t<ConfirmationSession> m_record;
  Waiter m_waiter;
  oru::objptr_t<SecureDesktopSessionsManager> m_manager;
  oru::objptr_t<oru::ITracer> m_tracer;
};

SecureDesktopSessionsManager::SecureDesktopSessionsManager(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator) {
  TraceScope scope(tracer(), ZTR_SDSM("SecureDesktopSessionsManager"));
  m_timer = oru::GetInterfaceChecked<ITimer>(locator);
  m_helpers = std::make_shared<SecureDesktopHelpersImpl>();
  // A product without a host program still decides through its extension;
  // the name is asked again should a host ever have to start.
  try {
    m_host = LocateHostProgram(locator);
  } catch (const oru::CheckResultFailedException& e) {
    if (e.result() != static_cast<oru::result_t>(0x8000004C)) throw;
  }
}

SecureDesktopSessionsManager::~SecureDesktopSessionsManager() = default;

SecureDesktopSessionsManager::ConfirmationSession* SecureDesktopSessionsManager::FindSessionLocked(
    uint32_t session_id) {
  ORU_TRACE(tracer(), 700, << ZTR_SDSM("FindSession") << "sessionId = " << session_id);
  for (ConfirmationSession* record : m_records) {
    if (record->session_id == session_id) return record;
  }
  return nullptr;
}

void SecureDesktopSessionsManager::SignalHeadLocked(ConfirmationSession* record) {
  if (!record->waiters.empty()) win32::SetEvent(record->waiters.front()->event);
}

void SecureDesktopSessionsManager::CancelAndDropHostLocked(ConfirmationSession* record, AfterLock& after) {
  // Told after the lock: the host may call the registry meanwhile.
  if (record->host) after.cancelled = std::move(record->host);
}

void SecureDesktopSessionsManager::UnlinkLocked(ConfirmationSession* record) {
  if (!record->listed) return;
  record->listed = false;
  m_records.remove(record);
}

void SecureDesktopSessionsManager::Finish(AfterLock& after) {
  if (after.cancelled) {
    after.cancelled->CancelSecureDesktop();
    after.cancelled.reset();
  }
  if (after.cancel_timeout) {
    m_timer->CancelAndWait(after.cancel_timeout.get());
    after.cancel_timeout.reset();
  }
  if (after.process != nullptr) {
    CloseHostProcess(tracer(), after.process);
    win32::CloseHandle(after.process);
    after.process = nullptr;
  }
}

oru::result_t SecureDesktopSessionsManager::CheckCaller(const ConfirmationSession* record) const {
  const uint32_t caller = CallerPid();
  if (caller == 0 || caller != record->host_pid) {
    ORU_TRACE(tracer(), 700, << ZTR_SDSM("CheckCaller") << "caller " << caller << " is not the host of session "
                             << record->session_id);
    return kAccessDenied;
  }
  return oru::sOk;
}

oru::result_t SecureDesktopSessionsManager::Create(ISecureDesktopSession** session) {
  return oru::CallAtBoundary(tracer(), ZTR_SDSM("Create"), [&] {
    TraceScope trace(tracer(), ZTR_SDSM("Create"));
    if (session == nullptr) return static_cast<oru::result_t>(0x80000046);
    win32::ScopedRevertToSelf scope;
    const uint32_t session_id = m_helpers->GetTokenSessionId(scope);
    oru::objptr_t<ScopedSecureDesktopSession> scoped(new ScopedSecureDesktopSession(this));
    oru::objptr_t<ConfirmationSession> record = AddSessionRequest(session_id, scoped->waiter());
    ConfirmationSession* borrowed = record.get();
    scoped->SetRecord(std::move(record));
    // A failure from here on ends the request through the scoped session.
    scoped->SetHost(AcquireHostSession(scope, borrowed, scoped->waiter()));
    *session = scoped.detach();
    return oru::sOk;
  });
}

oru::objptr_t<SecureDesktopSessionsManager::ConfirmationSession> SecureDesktopSessionsManager::AddSessionRequest(
    uint32_t session_id, Waiter* waiter) {
  TraceScope trace(tracer(), ZTR_SDSM("AddSessionRequest"));
  oru::objptr_t<ConfirmationSession> record;
  bool first = false;
  {
    std::lock_guard lock(m_lock);
    ConfirmationSession* found = FindSessionLocked(session_id);
    if (found == nullptr) {
      record = oru::objptr_t<ConfirmationSession>(new ConfirmationSession(this, session_id));
      m_records.push_back(record.get());
    } else {
      record = oru::objptr_t<ConfirmationSession>::share(found);
    }
    first = record->waiters.empty();
    record->waiters.push_back(waiter);
  }
  if (!first) win32::WaitForSingleObjectEx(waiter->event, win32::INFINITE, win32::kFalse);
  return record;
}

oru::objptr_t<ISecureDesktopSession> SecureDesktopSessionsManager::AcquireHostSession(
    const win32::ScopedRevertToSelf& scope, ConfirmationSession* record, Waiter* waiter) {
  std::unique_lock lock(m_lock);
  if (!record->listed) return {};
  CheckResult(m_timer->Set(record, kSessionTimeoutMs), __LINE__);
  if (!record->host) {
    win32::ResetEvent(waiter->event);
    lock.unlock();
    const HostProgram program = m_host.path.size() != 0 ? m_host : LocateHostProgram(services().locator());
    win32::HANDLE process =
        CreateHostProcess(tracer(), services().locator(), program, scope.token(), [&](uint32_t pid) {
          std::lock_guard started(m_lock);
          record->host_pid = pid;
        });
    // A host that ends before it registers ends the wait too: nothing
    // else would wake it before the record's time-out.
    const win32::HANDLE awaited[] = {waiter->event, process};
    win32::WaitForMultipleObjects(process != nullptr ? 2 : 1, awaited, win32::kFalse, win32::INFINITE);
    lock.lock();
    if (record->listed && record->host) {
      if (record->process != nullptr) win32::CloseHandle(record->process);
      record->process = process;
      process = nullptr;
    }
    if (process != nullptr) {
      // A host that never registered is not left running on the service's
      // token. Once its session was removed (the service stops) nobody
      // asked it to leave, so it is ended at once: its grace would only hold
      // the removal's caller.
      const bool removed = !record->listed;
      lock.unlock();
      CloseHostProcess(tracer(), process, !removed);
      win32::CloseHandle(process);
      lock.lock();
    }
  }
  return record->host;
}

void SecureDesktopSessionsManager::RemoveSessionRequest(ConfirmationSession* record, Waiter* waiter) {
  TraceScope trace(tracer(), ZTR_SDSM("RemoveSessionRequest"));
  ORU_TRACE(tracer(), 700, << "for session id = " << record->session_id);
  AfterLock after;
  {
    std::lock_guard lock(m_lock);
    record->waiters.remove(waiter);
    if (!record->waiters.empty()) {
      SignalHeadLocked(record);
    } else {
      after.process = record->process;
      record->process = nullptr;
      if (record->listed) {
        ORU_TRACE(tracer(), 700, << ZTR_SDSM("ReleaseSession"));
        CancelAndDropHostLocked(record, after);
        UnlinkLocked(record);
      }
      after.cancel_timeout = oru::objptr_t<ConfirmationSession>::share(record);
    }
  }
  Finish(after);
}

void SecureDesktopSessionsManager::OnSessionTimeout(ConfirmationSession* record) {
  ORU_TRACE(tracer(), 700, << ZTR_SDSM("OnSessionTimeout") << "session_id = " << record->session_id);
  AfterLock after;
  {
    std::lock_guard lock(m_lock);
    CancelAndDropHostLocked(record, after);
    if (!record->waiters.empty()) {
      SignalHeadLocked(record);
    } else {
      ORU_TRACE(tracer(), 700, << ZTR_SDSM("ReleaseSession"));
      UnlinkLocked(record);
    }
    after.process = record->process;
    record->process = nullptr;
  }
  Finish(after);
}

oru::result_t SecureDesktopSessionsManager::RegisterSession(ISecureDesktopSession* session) {
  return oru::CallAtBoundary(tracer(), ZTR_SDSM("RegisterSession"), [&] {
    TraceScope trace(tracer(), ZTR_SDSM("RegisterSession"));
    win32::ScopedRevertToSelf scope;
    const uint32_t session_id = m_helpers->GetTokenSessionId(scope);
    ORU_TRACE(tracer(), 700, << ZTR_SDSM("RegisterSession") << "registering secure desktop: session = " << session_id);
    oru::objptr_t<ISecureDesktopSession> replaced;
    std::lock_guard lock(m_lock);
    ConfirmationSession* record = FindSessionLocked(session_id);
    if (record == nullptr) {
      ORU_TRACE(tracer(), 700, << ZTR_SDSM("RegisterSession") << "session not found");
      return kNotFound;
    }
    const oru::result_t caller = CheckCaller(record);
    if (caller < 0) return caller;
    CheckResult(m_timer->Set(record, kSessionTimeoutMs), __LINE__);
    replaced = std::move(record->host);
    record->host = oru::objptr_t<ISecureDesktopSession>::share(session);
    SignalHeadLocked(record);
    return oru::sOk;
  });
}

oru::result_t SecureDesktopSessionsManager::Ping() {
  return oru::CallAtBoundary(tracer(), ZTR_SDSM("Ping"), [&] {
    TraceScope trace(tracer(), ZTR_SDSM("Ping"));
    win32::ScopedRevertToSelf scope;
    const uint32_t session_id = m_helpers->GetTokenSessionId(scope);
    ORU_TRACE(tracer(), 700, << ZTR_SDSM("Ping") << "session = " << session_id);
    std::lock_guard lock(m_lock);
    ConfirmationSession* record = FindSessionLocked(session_id);
    if (record == nullptr) {
      ORU_TRACE(tracer(), 700, << ZTR_SDSM("Ping") << "secure desktop session not found" << session_id);
      return kNotFound;
    }
    const oru::result_t caller = CheckCaller(record);
    if (caller < 0) return caller;
    CheckResult(m_timer->Set(record, kSessionTimeoutMs), __LINE__);
    return oru::sOk;
  });
}

oru::result_t SecureDesktopSessionsManager::UnregisterSession() {
  return oru::CallAtBoundary(tracer(), ZTR_SDSM("UnregisterSession"), [&] {
    TraceScope trace(tracer(), ZTR_SDSM("UnregisterSession"));
    win32::ScopedRevertToSelf scope;
    const uint32_t session_id = m_helpers->GetTokenSessionId(scope);
    ORU_TRACE(tracer(), 700, << ZTR_SDSM("UnregisterSession") << "unregistering secure desktop: session = "
                             << session_id);
    AfterLock after;
    {
      std::lock_guard lock(m_lock);
      ConfirmationSession* record = FindSessionLocked(session_id);
      if (record == nullptr) return oru::sFalse;
      const oru::result_t caller = CheckCaller(record);
      if (caller < 0) return caller;
      CancelAndDropHostLocked(record, after);
      if (!record->waiters.empty()) {
        SignalHeadLocked(record);
      } else {
        ORU_TRACE(tracer(), 700, << ZTR_SDSM("ReleaseSession"));
        UnlinkLocked(record);
        after.cancel_timeout = oru::objptr_t<ConfirmationSession>::share(record);
      }
    }
    Finish(after);
    return oru::sOk;
  });
}

oru::result_t SecureDesktopSessionsManager::RemoveSession(uint64_t session_id) {
  return oru::CallAtBoundary(tracer(), ZTR_SDSM("RemoveSession"), [&] {
    TraceScope trace(tracer(), ZTR_SDSM("RemoveSession"));
    if (session_id > 0xFFFFFFFFu) throw std::overflow_error("bad numeric conversion: positive overflow");
    ORU_TRACE(tracer(), 700, << ZTR_SDSM("RemoveSession") << "unregistering secure desktop for session: "
                             << session_id);
    AfterLock after;
    {
      std::lock_guard lock(m_lock);
      ConfirmationSession* record = FindSessionLocked(static_cast<uint32_t>(session_id));
      if (record == nullptr) return oru::sOk;
      ORU_TRACE(tracer(), 700, << ZTR_SDSM("RemoveSession"));
      CancelAndDropHostLocked(record, after);
      SignalHeadLocked(record);
      UnlinkLocked(record);
      after.process = record->process;
      record->process = nullptr;
      after.cancel_timeout = oru::objptr_t<ConfirmationSession>::share(record);
    }
    Finish(after);
    return oru::sOk;
  });
}

oru::result_t SecureDesktopSessionsManager::RemoveSessions() {
  return oru::CallAtBoundary(tracer(), ZTR_SDSM("RemoveSessions"), [&] {
    TraceScope trace(tracer(), ZTR_SDSM("RemoveSessions"));
    for (;;) {
      AfterLock after;
      {
        std::lock_guard lock(m_lock);
        if (m_records.empty()) break;
        ConfirmationSession* record = m_records.front();
        ORU_TRACE(tracer(), 700, << ZTR_SDSM("RemoveSession"));
        CancelAndDropHostLocked(record, after);
        SignalHeadLocked(record);
        UnlinkLocked(record);
        after.process = record->process;
        record->process = nullptr;
        after.cancel_timeout = oru::objptr_t<ConfirmationSession>::share(record);
      }
      Finish(after);
    }
    return oru::sOk;
  });
}

}  // namespace halcor_common::secure_desktop
