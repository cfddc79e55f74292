#include "oru_host/system_info_host.h"

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/last_error.h"
#include "win32/power.h"
#include "win32/wts.h"

namespace oru_host {

oru::objptr_t<SystemInfoHost> SystemInfoHost::Create() { return oru::objptr_t<SystemInfoHost>(new SystemInfoHost()); }

oru::result_t SystemInfoHost::Reserved3() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved4() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved5() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::IsOs64Bit(uint32_t*, bool*) { return oru::eNotImplemented; }

oru::result_t SystemInfoHost::IsOsChanged(bool* changed) {
  if (changed == nullptr) return oru::eInvalidArgument;
  *changed = false;
  return oru::sOk;
}

oru::result_t SystemInfoHost::Reserved8() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved9() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved10() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved11() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved12() { return oru::eNotImplemented; }

oru::result_t SystemInfoHost::GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>* sessions) {
  if (sessions == nullptr) return oru::eInvalidArgument;
  win32::WTS_SESSION_INFOA* info = nullptr;
  win32::DWORD count = 0;
  if (!win32::WTSEnumerateSessionsA(win32::WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) {
    return oru::windows::ResultFromWin32Error(win32::GetLastError());
  }
  try {
    oru::types::vector_t<ActiveSessionInfo> active;
    {
      std::lock_guard lock(m_mutex);
      for (win32::DWORD i = 0; i < count; ++i) {
        if (info[i].State != win32::WTSActive) continue;
        const auto found = m_logonTimes.find(info[i].SessionId);
        active.push_back(ActiveSessionInfo{info[i].SessionId, found != m_logonTimes.end() ? found->second : 0});
      }
    }
    win32::WTSFreeMemory(info);
    *sessions = std::move(active);
    return oru::sOk;
  } catch (...) {
    win32::WTSFreeMemory(info);
    return oru::eOutOfMemory;
  }
}

void SystemInfoHost::SetLogonTime(uint32_t session, uint64_t file_time) {
  std::lock_guard lock(m_mutex);
  m_logonTimes[session] = file_time;
}

oru::result_t SystemInfoHost::IsOnBattery(bool* on_battery) {
  if (on_battery == nullptr) return oru::eInvalidArgument;
  ::win32::SYSTEM_POWER_STATUS status{};
  if (!::win32::GetSystemPowerStatus(&status)) return oru::windows::ResultFromLastError();
  *on_battery = status.ACLineStatus == 0;
  return oru::sOk;
}

oru::result_t RegisterSystemInfoHost(ServiceLocator& locator) {
  const auto provider = SystemInfoHost::Create();
  return locator.Register(ISystemInfoProvider::iid, static_cast<ISystemInfoProvider*>(provider.get()));
}

}  // namespace oru_host
