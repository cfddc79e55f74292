#include "ui_bridge/ui_sessions_provider.h"

#include <utility>

#include "core/framework/logic_declaration.h"
#include "platform_utils/instance_guard.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/processes/handles.h"
#include "win32/security/acl.h"
#include "win32/security/lsa.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace ui_bridge {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/ui_sessions_provider";
constexpr uint32_t kLineOpenProcess = 41;
constexpr uint32_t kLineOpenToken = 44;
constexpr uint32_t kLineTokenUser = 50;
constexpr uint32_t kLineSidText = 54;
constexpr uint32_t kLineSession = 60;

constexpr win32::DWORD kProcessQueryInformation = 0x400;
constexpr win32::DWORD kTokenQueryDuplicateImpersonate = 0xE;
// The user record and room for the largest SID.
constexpr size_t kTokenUserBufferSize = sizeof(win32::TOKEN_USER) + 68;

class HandleCloser {
 public:
  explicit HandleCloser(win32::HANDLE handle) noexcept : m_handle(handle) {}
  ~HandleCloser() {
    if (m_handle != nullptr) win32::CloseHandle(m_handle);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  win32::HANDLE m_handle;
};

class LocalFreer {
 public:
  explicit LocalFreer(char* block) noexcept : m_block(block) {}
  ~LocalFreer() { win32::LocalFree(m_block); }
  LocalFreer(const LocalFreer&) = delete;
  LocalFreer& operator=(const LocalFreer&) = delete;

 private:
  char* m_block;
};

}  // namespace

constinit const product_platform::LogicRegistration kUiSessionsProviderRegistration =
    product_platform::DeclareLogic<UiSessionsProvider>({.clsid = kUiSessionsProviderClassId});

UiSessionsProvider::UiSessionsProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "UiSessionsProvider") {}

UiSessionInfo UiSessionsProvider::MakeRecord(uint32_t process_id) {
  UiSessionInfo record;
  record.processId = process_id;
  record.guiId = GuiId::FromValue(0);
  record.readyTime = win32::GetClock().SystemTimeAsFileTime();
  try {
    win32::HANDLE process = win32::OpenProcess(kProcessQueryInformation, win32::kFalse, process_id);
    if (process == nullptr) {
      throw oru::CheckResultFailedException::FromWindowsError(kSource, kLineOpenProcess, win32::GetLastError());
    }
    const HandleCloser process_closer(process);
    win32::HANDLE token = nullptr;
    if (!win32::OpenProcessToken(process, kTokenQueryDuplicateImpersonate, &token)) {
      throw oru::CheckResultFailedException::FromWindowsError(kSource, kLineOpenToken, win32::GetLastError());
    }
    const HandleCloser token_closer(token);
    alignas(8) win32::BYTE buffer[kTokenUserBufferSize];
    win32::DWORD needed = 0;
    if (!win32::GetTokenInformation(token, win32::TokenUser, buffer, sizeof buffer, &needed)) {
      throw oru::CheckResultFailedException::FromWindowsError(kSource, kLineTokenUser, win32::GetLastError());
    }
    char* text = nullptr;
    if (!win32::ConvertSidToStringSidA(reinterpret_cast<win32::TOKEN_USER*>(buffer)->User.Sid, &text)) {
      throw oru::CheckFailedException(kSource, kLineSidText);
    }
    const LocalFreer text_freer(text);
    record.userSid = oru::string8_t(text);
    const uint32_t session = platform_utils::GetProcessSessionId(process_id);
    if (session == 0xFFFFFFFF) throw oru::CheckFailedException(kSource, kLineSession);
    record.guiId = GuiId::FromSession(session);
  } catch (...) {
    ManageCurrentException();
  }
  return record;
}

void UiSessionsProvider::Announce(const UiSessionInfo& record, bool connected) {
  // Nothing is posted once the core stops.
  PostTask([this, record, connected]() {
    const product_platform::EventSinkList::Snapshot snapshot = m_subscribers.TakeSnapshot();
    for (oru::IObject* sink : snapshot) {
      auto* events = static_cast<IUiSessionEvents*>(sink);
      connected ? events->OnUiConnected(&record) : events->OnUiDisconnected(&record);
    }
  });
}

oru::result_t UiSessionsProvider::GetUiSessions(oru::types::vector_t<UiSessionInfo>* sessions) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (sessions == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(state_lock());
    *sessions = m_sessionsInfo;
    return oru::sOk;
  });
}

void UiSessionsProvider::OnGuiReady(uint32_t process_id) {
  oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    std::lock_guard lock(state_lock());
    const UiSessionInfo record = MakeRecord(process_id);
    m_sessionsInfo.push_back(record);
    Announce(record, true);
    return oru::sOk;
  });
}

void UiSessionsProvider::OnGuiDisconnected(uint32_t process_id) {
  oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    std::lock_guard lock(state_lock());
    for (auto it = m_sessionsInfo.begin(); it != m_sessionsInfo.end(); ++it) {
      if (it->processId != process_id) continue;
      const UiSessionInfo record = *it;
      m_sessionsInfo.erase(it);
      Announce(record, false);
      break;
    }
    return oru::sOk;
  });
}

}  // namespace ui_bridge
