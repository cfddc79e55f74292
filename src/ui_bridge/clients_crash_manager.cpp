#include "ui_bridge/clients_crash_manager.h"

#include <string>
#include <utility>

#include "core/lifecycle/product_info.h"
#include "core/public/self_defence_control.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/process_image.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace ui_bridge {
namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/remote_belvok_client/remote_client_factory";
constexpr win32::DWORD kMaximumAllowed = 0x02000000;
constexpr uint32_t kShutDown = 0xFFFFFFFF;
constexpr uint64_t kRestartWindow = 6'000'000'000;  // 600 s in 100-ns units
constexpr uint32_t kMaxRestarts = 3;
constexpr oru::result_t kAlreadyExists = static_cast<oru::result_t>(0x80010105);

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The process's image file, read with a growing buffer.
oru::result_t ReadModuleFileName(win32::HANDLE process, std::u16string& path) {
  win32::DWORD size = 260;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::u16string buffer(size, u'\0');
    win32::SetLastError(0);
    const win32::DWORD length = win32::GetModuleFileNameExW(process, nullptr, buffer.data(), size);
    const win32::DWORD error = win32::GetLastError();
    if (length == 0 && error != 122) return oru::windows::ResultFromWin32Error(error);
    if (length < size && error != 122) {
      path.assign(buffer.data(), length);
      return oru::sOk;
    }
    size *= 2;
  }
  path.clear();
  return oru::sOk;
}

bool ReadIdentity(const std::u16string& path, win32::BY_HANDLE_FILE_INFORMATION* info) {
  win32::HANDLE file = win32::CreateFileW(
      path.c_str(), 0, win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE, nullptr,
      win32::OPEN_EXISTING, 0, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  const bool read = win32::GetFileInformationByHandle(file, info) != win32::kFalse;
  win32::CloseHandle(file);
  return read;
}

void HideProcess(oru::IServiceLocator* locator, uint32_t pid) {
  if (locator == nullptr) return;
  void* raw = nullptr;
  if (oru::Failed(locator->GetInterface(ISelfDefenceControl::iid, 0, &raw)) || raw == nullptr) return;
  const oru::objptr_t<ISelfDefenceControl> control(static_cast<ISelfDefenceControl*>(raw));
  if (oru::Succeeded(control->IsAvailable())) control->RegisterInvisibleProcess(pid);
}

}  // namespace

bool IsUiModule(const std::u16string& path) {
  try {
    const std::u16string ui_name(platform::ProductInfo::GetInstance().record().ui_executable_name.c_str());
    const std::u16string folder = GetThisModuleFolder();
    const std::u16string program = folder.empty() ? ui_name : folder + u"\\" + ui_name;
    win32::BY_HANDLE_FILE_INFORMATION a{};
    win32::BY_HANDLE_FILE_INFORMATION b{};
    if (path.empty() || !ReadIdentity(path, &a) || !ReadIdentity(program, &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
           a.nFileSizeLow == b.nFileSizeLow && a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
  } catch (...) {
    return false;
  }
}

ClientsCrashManager::ClientsCrashManager(oru::ITracer* tracer, oru::IServiceLocator* locator, Restarter restarter,
                                         UiModuleCheck is_ui_module)
    : m_tracer(tracer), m_locator(locator), m_restarter(std::move(restarter)), m_is_ui_module(std::move(is_ui_module)) {
  if (!m_restarter) m_restarter = [](oru::ITracer* t, const ClientRestartInfo& record) { RestartUiProcess(t, record); };
  if (!m_is_ui_module) m_is_ui_module = &IsUiModule;
}

oru::result_t ClientsCrashManager::RegisterUiClient(uint32_t pid, uint32_t session) {
  try {
    const win32::HANDLE process = win32::OpenProcess(kMaximumAllowed | win32::PROCESS_QUERY_INFORMATION, win32::kFalse, pid);
    if (process == nullptr) return oru::windows::ResultFromWin32Error(win32::GetLastError());
    std::u16string path;
    const oru::result_t rc = ReadModuleFileName(process, path);
    win32::CloseHandle(process);
    if (oru::Failed(rc)) {
      const oru::detail::CheckLocation location{kSource, 90, "win32_utils::GetModuleFileNameA(process, 0, path)",
                                                "((oru::sOk) == _result)"};
      ORU_TRACE(m_tracer, 300, << location << "result = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
      return rc;
    }
    const bool is_ui_module = m_is_ui_module(path);
    {
      std::lock_guard lock(m_mutex);
      for (const auto& item : m_clients) {
        const auto& known = item.first;
        const auto& record = item.second;
        if (record.session_id == session) {
          ORU_TRACE(m_tracer, 500, << "Already has client " << known << "in session " << session);
          return kAlreadyExists;
        }
      }
      ClientRestartInfo record{session, path, std::u16string()};
      GetRestartCommandLine(m_tracer, m_locator, pid, record);
      ORU_TRACE(m_tracer, 700, << "Session info: pid " << pid << "; process [" << Narrow(path).c_str()
                               << "]; sessionId = " << session << "]; isUiModule = "
                               << (is_ui_module ? "yes" : "no"));
      // Another program is served but never started again on its own word.
      if (!is_ui_module) return oru::sOk;
      m_clients[static_cast<int32_t>(pid)] = std::move(record);
    }
    HideProcess(m_locator, pid);
    return oru::sOk;
  } catch (const oru::ResultCodeException& e) {
    ORU_TRACE(m_tracer, 300, << "RegisterUiClient failed, rc = " << oru::detail::HexValue32(static_cast<uint32_t>(e.result())));
    return e.result() < 0 ? e.result() : oru::eUnexpected;
  } catch (...) {
    ORU_TRACE(m_tracer, 300, << "RegisterUiClient failed");
    return oru::eUnexpected;
  }
}

void ClientsCrashManager::OnClientDisconnected(uint32_t pid, uint32_t session, bool unexpected) {
  if (!unexpected) {
    std::lock_guard lock(m_mutex);
    m_clients.erase(static_cast<int32_t>(pid));
    return;
  }
  ORU_TRACE(m_tracer, 500, << "UI client disconnected unexpectedly: pid " << pid << ", session "
                           << static_cast<uint64_t>(session));
  try {
    RestartClient(pid);
  } catch (const oru::ResultCodeException& e) {
    ORU_TRACE(m_tracer, 300, << "Restart of the client failed, rc = " << oru::detail::HexValue32(static_cast<uint32_t>(e.result())));
  } catch (...) {
    ORU_TRACE(m_tracer, 300, << "Restart of the client failed");
  }
}

void ClientsCrashManager::Shutdown() {
  std::lock_guard lock(m_mutex);
  m_restart_count = kShutDown;
}

bool ClientsCrashManager::HasRecord(uint32_t pid) const {
  std::lock_guard lock(m_mutex);
  return m_clients.count(static_cast<int32_t>(pid)) != 0;
}

void ClientsCrashManager::RestartClient(uint32_t pid) {
  ClientRestartInfo record;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_clients.find(static_cast<int32_t>(pid));
    if (it == m_clients.end()) {
      ORU_TRACE(m_tracer, 300, << "Has no restart info for pid " << pid);
      return;
    }
    record = std::move(it->second);
    m_clients.erase(it);
    if (m_restart_count == kShutDown) {
      ORU_TRACE(m_tracer, 300, << "Host shutdown, not need to restart client");
      return;
    }
    win32::FILETIME now_ft{};
    win32::GetSystemTimeAsFileTime(&now_ft);
    const uint64_t now = (static_cast<uint64_t>(now_ft.dwHighDateTime) << 32) | now_ft.dwLowDateTime;
    // No restart yet (all ones) counts as long ago.
    if (m_last_restart == ~uint64_t{0} || now - m_last_restart > kRestartWindow) {
      m_restart_count = 0;
    } else if (m_restart_count >= kMaxRestarts) {
      ORU_TRACE(m_tracer, 300, << "Has tried to restart " << m_restart_count << " times. " << "Will have to wait");
      return;
    }
    ORU_TRACE(m_tracer, 300, << "Restarting client  " << pid << ", try number " << m_restart_count
                             << ", last restart time " << oru::detail::FileTimeValue(m_last_restart));
    ++m_restart_count;
    m_last_restart = now;
  }
  m_restarter(m_tracer, record);
}

}  // namespace ui_bridge
