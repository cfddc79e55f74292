#include "oru_host/framework/system_info_host.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/system/guid_text.h"
#include "win32/system/last_error.h"
#include "win32/system/version.h"
#include "win32/processes/power.h"
#include "win32/processes/wts.h"

namespace oru_host {

oru::objptr_t<SystemInfoHost> SystemInfoHost::Create() { return oru::objptr_t<SystemInfoHost>(new SystemInfoHost()); }

oru::result_t SystemInfoHost::GetFlushOnStopFlag(uint32_t* flag) {
  if (flag == nullptr) return oru::eInvalidArgument;
  *flag = m_flush_on_stop.load();
  return oru::sOk;
}

void SystemInfoHost::SetFlushOnStopFlag(uint32_t flag) { m_flush_on_stop = flag; }
oru::result_t SystemInfoHost::Reserved4() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved5() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::IsOs64Bit(uint32_t* info, bool* is_64bit) {
  std::lock_guard lock(m_mutex);
  if (m_is64Bit < 0) return oru::eNotImplemented;
  if (is_64bit == nullptr) return oru::eInvalidArgument;
  *is_64bit = m_is64Bit == 1;
  if (info != nullptr) *info = 0;
  return oru::sOk;
}

oru::result_t SystemInfoHost::GetOsEdition(uint32_t* edition, uint32_t* edition_ex) {
  if (edition == nullptr || edition_ex == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (!m_hasEdition) {
    *edition = win32::GetSystemVersionRecord().wSuiteMask;
    *edition_ex = 0;
    return oru::sOk;
  }
  *edition = m_edition;
  *edition_ex = m_editionEx;
  return oru::sOk;
}

void SystemInfoHost::SetOs64Bit(bool is_64bit) {
  std::lock_guard lock(m_mutex);
  m_is64Bit = is_64bit ? 1 : 0;
}

void SystemInfoHost::SetOsEdition(uint32_t edition, uint32_t edition_ex) {
  std::lock_guard lock(m_mutex);
  m_hasEdition = true;
  m_edition = edition;
  m_editionEx = edition_ex;
}

oru::result_t SystemInfoHost::IsOsChanged(bool* changed) {
  if (changed == nullptr) return oru::eInvalidArgument;
  *changed = false;
  return oru::sOk;
}

oru::result_t SystemInfoHost::Reserved8() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved9() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved10() { return oru::eNotImplemented; }
namespace {

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// The UUID under /dev/disk/by-uuid whose device holds the root directory.
std::string RootFilesystemUuid() {
  struct stat root {};
  if (::stat("/", &root) != 0) return {};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-uuid", error)) {
    struct stat device {};
    if (::stat(entry.path().c_str(), &device) == 0 && S_ISBLK(device.st_mode) && device.st_rdev == root.st_dev) {
      return entry.path().filename().string();
    }
  }
  return {};
}

// 8-4-4-4-12 hexadecimal digits, braced or not.
bool IsGuidText(const char16_t* text) {
  std::u16string_view view(text);
  if (!view.empty() && view.front() == u'{') {
    if (view.size() < 2 || view.back() != u'}') return false;
    view = view.substr(1, view.size() - 2);
  }
  if (view.size() != 36) return false;
  for (size_t i = 0; i < view.size(); ++i) {
    const char16_t c = view[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != u'-') return false;
    } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

oru::result_t SystemInfoHost::GetMachineIdentifier(const char16_t* drive, oru::string16_t* identifier,
                                                   bool* replace) {
  if (drive == nullptr || *drive == 0 || identifier == nullptr || replace == nullptr) return oru::eInvalidArgument;
  std::string file;
  std::string uuid;
  {
    std::lock_guard lock(m_mutex);
    if (m_identifierFailure != 0) return m_identifierFailure;
    file = m_machineIdFile;
    uuid = m_filesystemUuid;
  }
  std::string machine_id;
  if (!ReadWhole(file, machine_id)) return oru::eNotFound;
  if (uuid.empty()) uuid = RootFilesystemUuid();
  const std::string input = machine_id + uuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 16) {
    return oru::eUnexpected;
  }
  *identifier = win32::text::GuidText<oru::string16_t>(digest, win32::text::HexCase::kUpper,
                                                       win32::text::GuidBraces::kBraced);
  *replace = false;
  return oru::sOk;
}

oru::result_t SystemInfoHost::IsStoredIdentifierRejected(const char16_t* stored, bool* rejected) {
  if (stored == nullptr || rejected == nullptr) return oru::eInvalidArgument;
  {
    std::lock_guard lock(m_mutex);
    if (m_identifierFailure != 0) return m_identifierFailure;
  }
  *rejected = !IsGuidText(stored);
  return oru::sOk;
}

void SystemInfoHost::SetIdentifierSources(std::string machine_id_file, std::string filesystem_uuid) {
  std::lock_guard lock(m_mutex);
  m_machineIdFile = std::move(machine_id_file);
  m_filesystemUuid = std::move(filesystem_uuid);
}

void SystemInfoHost::FailIdentifierCalls(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_identifierFailure = result;
}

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
