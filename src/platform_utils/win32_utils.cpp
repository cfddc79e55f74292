#include "platform_utils/win32_utils.h"

#include <cstring>
#include <ios>
#include <new>

#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "runtime/wide_string_formatter.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"
#include "win32/files/shell_folders.h"
#include "win32/security/sid.h"
#include "win32/system/system_facts.h"
#include "win32/processes/system_modules.h"
#include "win32/security/token.h"

namespace win32_utils {
namespace {
constexpr uint32_t kWindowsDirectoryLine = 412;
constexpr uint32_t kFolderPathLine = 430;

constexpr const char* kSource = "zad_platform/src/common/platform_utils/win32_utils";
constexpr const char16_t* kRebootEventName = u"\\BaseNamedObjects\\MorvaneInstallRebootEvent";

using AddMandatoryAceProc = win32::BOOL (*)(win32::ACL*, win32::DWORD, win32::DWORD, win32::DWORD, win32::PSID);
using NtQuerySystemInformationProc = win32::NTSTATUS (*)(win32::DWORD, void*, win32::DWORD, win32::DWORD*);
using NtOpenEventProc = win32::NTSTATUS (*)(win32::HANDLE*, win32::DWORD, const win32::OBJECT_ATTRIBUTES*);

oru::ITracer* ModuleTracer() noexcept { return oru::detail::GetModuleTracerHolder().get(); }

// Frees a SID of AllocateAndInitializeSid.
struct SidFree {
  void operator()(void* sid) const noexcept { win32::FreeSid(sid); }
};
using AllocatedSid = std::unique_ptr<void, SidFree>;

AllocatedSid MakeSid(uint8_t authority, win32::DWORD sub_authority) {
  const win32::SID_IDENTIFIER_AUTHORITY value = {{0, 0, 0, 0, 0, authority}};
  win32::PSID sid = nullptr;
  if (!win32::AllocateAndInitializeSid(&value, 1, sub_authority, 0, 0, 0, 0, 0, 0, 0, &sid)) return nullptr;
  return AllocatedSid(sid);
}

// The low label into the holder's SACL; false (nothing kept) when any step
// fails.
bool AddLowLabel(SecurityAttributesHolder& holder, AddMandatoryAceProc add_mandatory_ace) {
  AllocatedSid label = MakeSid(16, 0x1000);
  if (label == nullptr) return false;
  holder.sacl.assign(win32::GetLengthSid(label.get()) + 16, 0);
  auto* sacl = reinterpret_cast<win32::ACL*>(holder.sacl.data());
  return win32::InitializeAcl(sacl, static_cast<win32::DWORD>(holder.sacl.size()), win32::ACL_REVISION) &&
         add_mandatory_ace(sacl, win32::ACL_REVISION, 0, 0, label.get()) &&
         win32::SetSecurityDescriptorSacl(&holder.descriptor, win32::kTrue, sacl, win32::kFalse);
}

oru::result_t ReadFixedVersion(const char16_t* path, uint64_t* version, bool product) noexcept {
  if (version == nullptr) return oru::eInvalidArgument;
  *version = 0;
  try {
    win32::DWORD handle = 0;
    const win32::DWORD size = win32::GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return oru::windows::ResultFromLastError();
    std::vector<uint64_t> block(size / sizeof(uint64_t) + 1);
    if (!win32::GetFileVersionInfoW(path, handle, size, block.data())) return oru::windows::ResultFromLastError();
    void* fixed = nullptr;
    unsigned length = 0;
    if (!win32::VerQueryValueW(block.data(), u"\\", &fixed, &length)) return oru::windows::ResultFromLastError();
    // A record shorter than the fixed info would be read past its end.
    if (fixed == nullptr || length < sizeof(win32::VS_FIXEDFILEINFO)) {
      return oru::windows::ResultFromWin32Error(13);  // ERROR_INVALID_DATA
    }
    win32::VS_FIXEDFILEINFO info;
    std::memcpy(&info, fixed, sizeof info);
    const win32::DWORD ms = product ? info.dwProductVersionMS : info.dwFileVersionMS;
    const win32::DWORD ls = product ? info.dwProductVersionLS : info.dwFileVersionLS;
    *version = (static_cast<uint64_t>(ms) << 32) | ls;
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

[[noreturn]] void ThrowMissing(uint32_t line) {
  throw oru::CheckResultFailedException::FromWindowsError(kSource, line, win32::GetLastError());
}

}  // namespace

SecurityAttributesPtr MakeLowIntegritySecurityAttributes(const win32::ACL* dacl) noexcept {
  if (dacl == nullptr || !win32::IsValidAcl(dacl)) return nullptr;
  SecurityAttributesPtr holder(new (std::nothrow) SecurityAttributesHolder);
  if (holder == nullptr) return nullptr;
  try {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(dacl);
    holder->dacl.assign(bytes, bytes + dacl->AclSize);
    if (!win32::InitializeSecurityDescriptor(&holder->descriptor, win32::SECURITY_DESCRIPTOR_REVISION) ||
        !win32::SetSecurityDescriptorDacl(&holder->descriptor, win32::kTrue,
                                          reinterpret_cast<win32::ACL*>(holder->dacl.data()), win32::kFalse)) {
      return nullptr;
    }
    win32::HMODULE advapi32 = win32::GetSystemModuleHandleW(u"advapi32");
    auto add_mandatory_ace = advapi32 != nullptr ? reinterpret_cast<AddMandatoryAceProc>(
                                                       win32::GetSystemProcAddress(advapi32, "AddMandatoryAce"))
                                                 : nullptr;
    bool labelled = false;
    try {
      labelled = add_mandatory_ace != nullptr && AddLowLabel(*holder, add_mandatory_ace);
    } catch (...) {
      labelled = false;
    }
    if (!labelled) {
      // No pointer may be left to the emptied list.
      holder->descriptor.Sacl = nullptr;
      holder->descriptor.Control = static_cast<win32::WORD>(holder->descriptor.Control &
                                                            ~(win32::SE_SACL_PRESENT | win32::SE_SACL_DEFAULTED));
      holder->sacl.clear();
    }
  } catch (...) {
    return nullptr;
  }
  holder->attributes.nLength = sizeof(win32::SECURITY_ATTRIBUTES);
  holder->attributes.lpSecurityDescriptor = &holder->descriptor;
  holder->attributes.bInheritHandle = win32::kFalse;
  return holder;
}

SecurityAttributesPtr MakeEveryoneSecurityAttributes(uint32_t access_mask) noexcept {
  AllocatedSid world = MakeSid(1, 0);
  if (world == nullptr) return nullptr;
  try {
    std::vector<uint8_t> dacl(win32::GetLengthSid(world.get()) + 16, 0);
    auto* acl = reinterpret_cast<win32::ACL*>(dacl.data());
    if (!win32::InitializeAcl(acl, static_cast<win32::DWORD>(dacl.size()), win32::ACL_REVISION) ||
        !win32::AddAccessAllowedAce(acl, win32::ACL_REVISION, access_mask, world.get())) {
      return nullptr;
    }
    return MakeLowIntegritySecurityAttributes(acl);
  } catch (...) {
    return nullptr;
  }
}

oru::result_t EnablePrivilege(const char16_t* name) noexcept {
  win32::HANDLE token = nullptr;
  if (!win32::OpenProcessToken(win32::GetCurrentProcess(), win32::TOKEN_ADJUST_PRIVILEGES | win32::TOKEN_QUERY,
                               &token)) {
    return oru::windows::ResultFromLastError();
  }
  oru::result_t rc = oru::sOk;
  win32::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = win32::SE_PRIVILEGE_ENABLED;
  if (!win32::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) ||
      !win32::AdjustTokenPrivileges(token, win32::kFalse, &privileges, sizeof privileges, nullptr, nullptr)) {
    rc = oru::windows::ResultFromLastError();
  }
  win32::CloseHandle(token);
  return rc;
}

oru::result_t GetFileVersion(const char16_t* path, uint64_t* version) noexcept {
  return ReadFixedVersion(path, version, false);
}

oru::result_t GetProductVersion(const char16_t* path, uint64_t* version) noexcept {
  return ReadFixedVersion(path, version, true);
}

oru::string16_t FormatVersion(uint64_t version) {
  oru::string16_t text;
  oru::detail::WideStringFormatter f(text);
  for (int part = 3; part >= 0; --part) {
    f.WriteUnsigned(static_cast<uint32_t>((version >> (16 * part)) & 0xFFFF));
    if (part != 0) text.push_back(u'.');
  }
  return text;
}

bool IsDeviceGuardEnabled() noexcept {
  oru::ITracer* tracer = ModuleTracer();
  try {
    win32::HMODULE ntdll = win32::GetSystemModuleHandleW(u"ntdll.dll");
    if (ntdll == nullptr) ThrowMissing(81);
    auto query = reinterpret_cast<NtQuerySystemInformationProc>(
        win32::GetSystemProcAddress(ntdll, "NtQuerySystemInformation"));
    if (query == nullptr) ThrowMissing(84);
    win32::SYSTEM_CODEINTEGRITY_INFORMATION info{sizeof(win32::SYSTEM_CODEINTEGRITY_INFORMATION), 0};
    const win32::NTSTATUS status =
        query(win32::SystemCodeIntegrityInformation, &info, sizeof info, nullptr);
    if (status != win32::STATUS_SUCCESS) {
      ORU_TRACE(tracer, 700, << "Failed to QuerySystemInformation, status " << status);
      return false;
    }
    const bool enabled = (info.CodeIntegrityOptions & win32::CODEINTEGRITY_OPTION_UMCI_ENABLED) != 0;
    ORU_TRACE(tracer, 700, << "CodeIntegrityOptions 0x" << std::hex << info.CodeIntegrityOptions << std::dec
                           << "; Device Guard enabled =  " << (enabled ? 1 : 0));
    return enabled;
  } catch (...) {
    oru::ManageException(tracer, "[win32_utils::IsDeviceGuardEnabled] ");
    return false;
  }
}

bool IsInstallRebootPending() noexcept {
  oru::ITracer* tracer = ModuleTracer();
  try {
    win32::HMODULE ntdll = win32::GetSystemModuleHandleW(u"ntdll.dll");
    if (ntdll == nullptr) ThrowMissing(332);
    auto open = reinterpret_cast<NtOpenEventProc>(win32::GetSystemProcAddress(ntdll, "NtOpenEvent"));
    if (open == nullptr) ThrowMissing(win32::GetLastError() != 0 ? 335 : 336);
    char16_t name[200] = {};
    const size_t length = std::char_traits<char16_t>::length(kRebootEventName);
    std::memcpy(name, kRebootEventName, length * sizeof(char16_t));
    win32::UNICODE_STRING text{static_cast<win32::USHORT>(length * sizeof(char16_t)),
                               static_cast<win32::USHORT>(sizeof name), name};
    const win32::OBJECT_ATTRIBUTES attributes{sizeof(win32::OBJECT_ATTRIBUTES), nullptr, &text, 0, nullptr, nullptr};
    win32::HANDLE event = nullptr;
    const win32::NTSTATUS status = open(&event, win32::READ_CONTROL, &attributes);
    if (status == win32::STATUS_SUCCESS) win32::CloseHandle(event);
    return status == win32::STATUS_SUCCESS;
  } catch (...) {
    oru::ManageException(tracer, "[win32_utils::IsInstallRebootPending] ");
    return false;
  }
}

void QueryWindowsDirectory(oru::string16_t& out) {
  const oru::result_t rc = oru::win32::CallWithGrowingBuffer(
      out, [](uint32_t size, char16_t* buffer) { return win32::GetWindowsDirectoryW(buffer, size); });
  if (rc < 0) throw oru::CheckResultFailedException(kSource, kWindowsDirectoryLine, rc);
}

oru::string16_t GetWindowsDirectory() {
  oru::string16_t directory;
  QueryWindowsDirectory(directory);
  return directory;
}

oru::string16_t GetFolderPath(int csidl) {
  char16_t path[win32::MAX_PATH] = {};
  const win32::HRESULT hr = win32::SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
  if (hr < 0) throw oru::CheckResultFailedException(kSource, kFolderPathLine, hr);
  return oru::string16_t(path);
}

oru::string16_t GetWindowsOldPath() {
  oru::string16_t path = GetWindowsDirectory();
  path.append(u".old");
  return path;
}

}  // namespace win32_utils
