#include "product_update/win32_specific.h"

#include <string>
#include <vector>

#include "platform_utils/user_token.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/security/acl.h"
#include "win32/system/environment_strings.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/processes.h"
#include "win32/security/sid.h"
#include "win32/registry/registry.h"
#include "win32/security/token.h"

namespace bl::product_update {
namespace {

constexpr const char* kSource = "zad_platform/src/product_update/win32_specific";

oru::result_t FromWin32(win32::DWORD error) {
  return error == 0 ? 0 : static_cast<oru::result_t>(0x80070000u | (error & 0xFFFF));
}

oru::result_t LastError() { return FromWin32(win32::GetLastError()); }

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

constexpr win32::DWORD kKeyAllAccess = 0xF003F;
constexpr win32::DWORD kKeyRead = 0x20019;

// The key's own access list: all rights for the service's account and for
// administrators, reading for everyone.
oru::result_t RestrictToService(win32::HKEY key) {
  win32::HANDLE opened = nullptr;
  if (!win32::OpenProcessToken(win32::GetCurrentProcess(), win32::TOKEN_QUERY, &opened)) return LastError();
  win32::UserToken token(opened);
  alignas(win32::TOKEN_USER) uint8_t user[sizeof(win32::TOKEN_USER) + win32::SECURITY_MAX_SID_SIZE];
  win32::DWORD needed = 0;
  if (!win32::GetTokenInformation(token.token(), win32::TokenUser, user, sizeof user, &needed)) return LastError();
  win32::PSID service = reinterpret_cast<win32::TOKEN_USER*>(user)->User.Sid;
  alignas(4) uint8_t administrators[win32::SECURITY_MAX_SID_SIZE];
  alignas(4) uint8_t everyone[win32::SECURITY_MAX_SID_SIZE];
  win32::DWORD size = sizeof administrators;
  if (!win32::CreateWellKnownSid(win32::WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return LastError();
  size = sizeof everyone;
  if (!win32::CreateWellKnownSid(win32::WinWorldSid, nullptr, everyone, &size)) return LastError();
  const win32::DWORD length = static_cast<win32::DWORD>(sizeof(win32::ACL)) +
                              3 * static_cast<win32::DWORD>(win32::kAceHeaderAndMaskSize) + win32::GetLengthSid(service) +
                              win32::GetLengthSid(administrators) + win32::GetLengthSid(everyone);
  std::vector<uint8_t> buffer(length);
  auto* acl = reinterpret_cast<win32::ACL*>(buffer.data());
  if (!win32::InitializeAcl(acl, length, win32::ACL_REVISION) ||
      !win32::AddAccessAllowedAce(acl, win32::ACL_REVISION, kKeyAllAccess, service) ||
      !win32::AddAccessAllowedAce(acl, win32::ACL_REVISION, kKeyAllAccess, administrators) ||
      !win32::AddAccessAllowedAce(acl, win32::ACL_REVISION, kKeyRead, everyone)) {
    return LastError();
  }
  return FromWin32(
      win32::SetSecurityInfo(key, win32::SE_REGISTRY_KEY, win32::DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr));
}

// The service's variables with the map's put over them (names compare
// without case, as Windows does), as a block for the child alone.
std::vector<char16_t> ChildEnvironment(const EnvironmentMap& additions) {
  auto upper = [](std::u16string text) {
    for (char16_t& c : text) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
  };
  std::map<std::u16string, std::u16string> merged;  // upper-cased name -> "NAME=value"
  if (char16_t* own = win32::GetEnvironmentStringsW(); own != nullptr) {
    for (const char16_t* at = own; *at != u'\0'; at += std::char_traits<char16_t>::length(at) + 1) {
      const std::u16string entry(at);
      const size_t eq = entry.find(u'=', 1);
      if (eq == std::u16string::npos) continue;
      merged[upper(entry.substr(0, eq))] = entry;
    }
    win32::FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : additions) merged[upper(name)] = name + u"=" + value;
  std::vector<char16_t> block;
  for (const auto& [key, entry] : merged) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  if (merged.empty()) block.push_back(u'\0');
  return block;
}

class PipeSecurityAttributes final : public oru::ObjectImpl<IPipeSecurityAttributes> {
 public:
  explicit PipeSecurityAttributes(oru::IServiceLocator* locator)
      : m_services(locator), m_attributes(win32::WinLocalSystemSid, 0x1F01FF, false) {}
  win32::SECURITY_ATTRIBUTES* Get() override { return m_attributes.Get(); }

 private:
  oru::CompositeServiceStrategyHelper m_services;
  file_utils::SecurityAttributesForSid m_attributes;
};

}  // namespace

namespace detail {

oru::result_t CreateProcessW(const std::u16string& path, const std::u16string& command_line,
                             const EnvironmentMap& environment, uint32_t* process_id, HandleHolder* process,
                             HandleHolder* thread) {
  try {
    ORU_TRACE(ModuleTracer(), 700, << "Has handle: " << 0);
    std::vector<char16_t> block = ChildEnvironment(environment);
    std::u16string line = command_line;
    win32::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    win32::PROCESS_INFORMATION info{};
    if (!win32::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, win32::kFalse,
                               win32::CREATE_SUSPENDED | win32::CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                               &startup, &info)) {
      return LastError();
    }
    *process = MakeSharedHandle(info.hProcess);
    *thread = MakeSharedHandle(info.hThread);
    *process_id = info.dwProcessId;
    return 0;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t CreateInteractiveProcess(uint32_t session_id, const std::u16string& path,
                                       const std::u16string& command_line, const EnvironmentMap& environment,
                                       uint32_t* process_id, HandleHolder* process) {
  try {
    win32::HANDLE session_token = nullptr;
    if (!win32::WTSQueryUserToken(session_id, &session_token)) {
      const oru::result_t rc = LastError();
      oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, __LINE__, "oru::windows::GetSessionToken(static_cast<uint32_t>(sessionId), sessionToken)", rc);
      return rc;
    }
    void* user_block = nullptr;
    oru::result_t rc = 0;
    if (!win32::CreateEnvironmentBlock(&user_block, session_token, win32::kTrue)) {
      rc = LastError();
      win32::CloseHandle(session_token);
      return rc;
    }
    // The user's variables with the map's over them, for this child alone.
    EnvironmentMap merged;
    for (const std::u16string& entry : win32::EnvironmentBlockStrings(user_block)) {
      const size_t eq = entry.find(u'=', 1);
      if (eq != std::u16string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::u16string> strings;
    for (const auto& [name, value] : merged) strings.push_back(name + u"=" + value);
    win32::HANDLE primary = nullptr;
    win32::DuplicateTokenEx(session_token, 11, nullptr, win32::SecurityImpersonation, win32::TokenPrimary, &primary);
    std::vector<char16_t> block;
    for (const std::u16string& s : strings) {
      block.insert(block.end(), s.begin(), s.end());
      block.push_back(u'\0');
    }
    block.push_back(u'\0');
    if (strings.empty()) block.push_back(u'\0');
    std::u16string line = command_line;
    std::u16string desktop = u"winsta0\\default";
    win32::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop.data();
    win32::PROCESS_INFORMATION info{};
    if (win32::CreateProcessAsUserW(primary, path.c_str(), line.data(), nullptr, nullptr, win32::kFalse,
                                    win32::CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
      *process_id = info.dwProcessId;
      *process = MakeSharedHandle(info.hProcess);
      win32::ResumeThread(info.hThread);
      win32::CloseHandle(info.hThread);
    } else {
      rc = LastError();
    }
    if (primary != nullptr) win32::CloseHandle(primary);
    win32::DestroyEnvironmentBlock(user_block);
    win32::CloseHandle(session_token);
    return rc;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t CreateRegistryKey(const std::u16string& path, bool grant_set_value) {
  win32::HKEY key = nullptr;
  const win32::LSTATUS created = win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                                        0xF003F, nullptr, &key, nullptr);
  if (created != 0) return FromWin32(static_cast<win32::DWORD>(created));
  // The key steers setup's retries: the grant lets the service (and
  // administrators) change it, never everyone; setup runs as the service and
  // writes its results there, others may read them.
  const oru::result_t result = grant_set_value ? RestrictToService(key) : 0;
  win32::RegCloseKey(key);
  return result;
}

oru::result_t CreateProtectedKey() {
  return CreateRegistryKey(MakeProductUpdateKey(bv_oru::GetHostServiceLocator()).KeyPath(), false);
}

oru::result_t CreateNamedEvent(const std::u16string& name, win32::HANDLE* event) {
  file_utils::SecurityAttributesForSid attributes(win32::WinLocalSystemSid, 0x1F0003, false);
  *event = win32::CreateEventW(attributes.Get(), win32::kFalse, win32::kFalse, name.c_str());
  return *event != nullptr ? 0 : LastError();
}

}  // namespace detail

oru::objptr_t<IPipeSecurityAttributes> CreatePipeSecurityAttributes(oru::IServiceLocator* locator) {
  return oru::objptr_t<IPipeSecurityAttributes>(new PipeSecurityAttributes(locator));
}

}  // namespace bl::product_update
