#include "win32/security/token.h"

#include <atomic>

#include <unistd.h>

#include <cstring>
#include <string>

#include "win32/processes/handles.h"
#include "win32/processes/process_image.h"
#include "win32/security/acl.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace detail {

TokenObject::~TokenObject() { LogCall("CloseHandle token"); }

HANDLE InsertToken(std::shared_ptr<TokenState> state, DWORD access) noexcept {
  try {
    return InsertHandle(std::make_shared<TokenObject>(std::move(state), access));
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

std::shared_ptr<TokenObject> ReferenceToken(HANDLE handle) noexcept { return ReferenceHandleAs<TokenObject>(handle); }

}  // namespace detail

namespace {

using detail::ProcessEntry;
using detail::TokenObject;
using detail::TokenState;
namespace err = identity_errors;

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

thread_local std::shared_ptr<TokenState> t_impersonation;

constexpr size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

template <class T>
void Put(BYTE* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
}

// The process behind a handle with query rights: the pseudo-handle or an
// opened process; null with the last error set.
std::shared_ptr<const ProcessEntry> QueryableProcess(HANDLE process) {
  if (process == kCurrentProcess) return detail::FindProcess(GetCurrentProcessId());
  auto object = ReferenceHandleAs<detail::ProcessObject>(process);
  if (object == nullptr) return nullptr;
  if ((object->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
    SetLastError(err::kAccessDenied);
    return nullptr;
  }
  return object->entry;
}

bool OutHandle(HANDLE* out, HANDLE value) {
  if (value == nullptr) return false;
  *out = value;
  return true;
}

// Lays a list of SID_AND_ATTRIBUTES at `array` with their SIDs after it;
// answers the end of the SIDs.
BYTE* PutSidList(BYTE* array, const std::vector<std::pair<const SidBytes*, DWORD>>& sids) {
  BYTE* sid_at = array + sids.size() * sizeof(SID_AND_ATTRIBUTES);
  for (size_t i = 0; i < sids.size(); ++i) {
    const SidBytes& sid = *sids[i].first;
    std::memcpy(sid_at, sid.data(), sid.size());
    Put(array + i * sizeof(SID_AND_ATTRIBUTES), SID_AND_ATTRIBUTES{sid_at, sids[i].second});
    sid_at += sid.size();
  }
  return sid_at;
}

size_t SidListSize(const std::vector<std::pair<const SidBytes*, DWORD>>& sids) {
  size_t n = sids.size() * sizeof(SID_AND_ATTRIBUTES);
  for (const auto& s : sids) n += s.first->size();
  return n;
}

void PutPrivileges(BYTE* at, const std::vector<IdentityPrivilege>& privileges) {
  for (size_t i = 0; i < privileges.size(); ++i) {
    Put(at + i * sizeof(LUID_AND_ATTRIBUTES), LUID_AND_ATTRIBUTES{privileges[i].luid, privileges[i].attributes});
  }
}

// The size the record of `cls` needs, and (when it fits) the record itself.
bool WriteTokenInformation(const TokenState& token, TOKEN_INFORMATION_CLASS cls, BYTE* buffer, DWORD length,
                           DWORD* needed_out) {
  const Identity id = token.Snapshot();
  std::vector<std::pair<const SidBytes*, DWORD>> list;
  size_t needed = 0;
  switch (cls) {
    case TokenUser:
      list.push_back({&id.user, 0});
      needed = sizeof(TOKEN_USER) + id.user.size();
      break;
    case TokenGroups:
      for (const IdentityGroup& g : id.groups) list.push_back({&g.sid, g.attributes});
      needed = offsetof(TOKEN_GROUPS, Groups) + SidListSize(list);
      break;
    case TokenPrivileges:
      needed = offsetof(TOKEN_PRIVILEGES, Privileges) + id.privileges.size() * sizeof(LUID_AND_ATTRIBUTES);
      break;
    case TokenSessionId:
      needed = sizeof(DWORD);
      break;
    case TokenGroupsAndPrivileges:
      list.push_back({&id.user, 0});
      for (const IdentityGroup& g : id.groups) list.push_back({&g.sid, g.attributes});
      needed = AlignUp(AlignUp(sizeof(TOKEN_GROUPS_AND_PRIVILEGES), alignof(SID_AND_ATTRIBUTES)) + SidListSize(list),
                       alignof(LUID_AND_ATTRIBUTES)) +
               id.privileges.size() * sizeof(LUID_AND_ATTRIBUTES);
      break;
    default:
      SetLastError(err::kInvalidParameter);
      return false;
  }
  if (needed > 0xFFFFFFFFu) {
    SetLastError(err::kNotEnoughMemory);
    return false;
  }
  *needed_out = static_cast<DWORD>(needed);
  if (buffer == nullptr || length < needed) {
    SetLastError(err::kInsufficientBuffer);
    return false;
  }
  switch (cls) {
    case TokenUser:
      PutSidList(buffer, list);
      break;
    case TokenGroups:
      Put(buffer, static_cast<DWORD>(list.size()));
      PutSidList(buffer + offsetof(TOKEN_GROUPS, Groups), list);
      break;
    case TokenPrivileges:
      Put(buffer, static_cast<DWORD>(id.privileges.size()));
      PutPrivileges(buffer + offsetof(TOKEN_PRIVILEGES, Privileges), id.privileges);
      break;
    case TokenSessionId:
      Put(buffer, token.session_id);
      break;
    default: {
      BYTE* array = buffer + AlignUp(sizeof(TOKEN_GROUPS_AND_PRIVILEGES), alignof(SID_AND_ATTRIBUTES));
      BYTE* end = PutSidList(array, list);
      BYTE* privileges = buffer + AlignUp(static_cast<size_t>(end - buffer), alignof(LUID_AND_ATTRIBUTES));
      PutPrivileges(privileges, id.privileges);
      TOKEN_GROUPS_AND_PRIVILEGES record{};
      record.SidCount = static_cast<DWORD>(list.size());
      record.SidLength = static_cast<DWORD>(SidListSize(list));
      record.Sids = reinterpret_cast<SID_AND_ATTRIBUTES*>(array);
      record.PrivilegeCount = static_cast<DWORD>(id.privileges.size());
      record.PrivilegeLength = static_cast<DWORD>(id.privileges.size() * sizeof(LUID_AND_ATTRIBUTES));
      record.Privileges = reinterpret_cast<LUID_AND_ATTRIBUTES*>(privileges);
      record.AuthenticationId = token.authentication_id;
      Put(buffer, record);
      break;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<detail::TokenState> detail::ThreadImpersonation() noexcept { return t_impersonation; }

void detail::EndThreadImpersonation() noexcept { t_impersonation.reset(); }

HANDLE GetCurrentProcess() noexcept { return kCurrentProcess; }
HANDLE GetCurrentThread() noexcept { return kCurrentThread; }
namespace {
std::atomic<DWORD> g_process_id_override{0};
}  // namespace

DWORD GetCurrentProcessId() noexcept {
  const DWORD pid = g_process_id_override.load();
  return pid != 0 ? pid : static_cast<DWORD>(getpid());
}

void SetCurrentProcessIdOverride(DWORD pid) noexcept { g_process_id_override.store(pid); }

HANDLE OpenProcess(DWORD access, BOOL, DWORD pid) noexcept {
  if (FailOnDemand("OpenProcess")) return nullptr;
  try {
    // A started child can be waited for.
    if ((access & SYNCHRONIZE) != 0) {
      if (HANDLE started = detail::OpenStartedProcess(pid); started != nullptr) return started;
    }
    std::shared_ptr<const ProcessEntry> entry = detail::FindProcess(pid);
    if (entry == nullptr) {
      SetLastError(err::kInvalidParameter);
      return nullptr;
    }
    return InsertHandle(std::make_shared<detail::ProcessObject>(std::move(entry), access));
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return nullptr;
  }
}

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) noexcept {
  if (FailOnDemand("OpenProcessToken")) return kFalse;
  if (token == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  try {
    std::shared_ptr<const ProcessEntry> entry = QueryableProcess(process);
    if (entry == nullptr) return kFalse;
    return OutHandle(token, detail::InsertToken(entry->token, access)) ? kTrue : kFalse;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return kFalse;
  }
}

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL, HANDLE* token) noexcept {
  if (FailOnDemand("OpenThreadToken")) return kFalse;
  if (token == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  if (thread != kCurrentThread) {
    SetLastError(err::kInvalidHandle);
    return kFalse;
  }
  if (t_impersonation == nullptr) {
    SetLastError(err::kNoToken);
    return kFalse;
  }
  return OutHandle(token, detail::InsertToken(t_impersonation, access)) ? kTrue : kFalse;
}

BOOL WTSQueryUserToken(DWORD session, HANDLE* token) noexcept {
  if (FailOnDemand("WTSQueryUserToken")) return kFalse;
  if (token == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  try {
    Identity user;
    const DWORD error = detail::FindSessionUser(session, &user);
    if (error != kErrorSuccess) {
      SetLastError(error);
      return kFalse;
    }
    constexpr DWORD kAllAccess = 0xF01FF;
    std::shared_ptr<TokenState> state = detail::NewToken(std::move(user));
    state->session_id = session;
    return OutHandle(token, detail::InsertToken(std::move(state), kAllAccess)) ? kTrue : kFalse;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return kFalse;
  }
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* buffer, DWORD length,
                         DWORD* return_length) noexcept {
  if (FailOnDemand("GetTokenInformation")) return kFalse;
  if (return_length == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  std::shared_ptr<TokenObject> object = detail::ReferenceToken(token);
  if (object == nullptr) return kFalse;
  if ((object->access & TOKEN_QUERY) == 0) {
    SetLastError(err::kAccessDenied);
    return kFalse;
  }
  try {
    return WriteTokenInformation(*object->state, information_class, static_cast<BYTE*>(buffer), length,
                                 return_length)
               ? kTrue
               : kFalse;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return kFalse;
  }
}

BOOL ImpersonateLoggedOnUser(HANDLE token) noexcept {
  if (FailOnDemand("ImpersonateLoggedOnUser")) return kFalse;
  std::shared_ptr<TokenObject> object = detail::ReferenceToken(token);
  if (object == nullptr) return kFalse;
  if ((object->access & TOKEN_QUERY) == 0 || (object->access & (TOKEN_DUPLICATE | TOKEN_IMPERSONATE)) == 0) {
    SetLastError(err::kAccessDenied);
    return kFalse;
  }
  try {
    t_impersonation = object->state->Duplicate();
    return kTrue;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return kFalse;
  }
}

BOOL RevertToSelf() noexcept {
  if (FailOnDemand("RevertToSelf")) return kFalse;
  t_impersonation.reset();
  return kTrue;
}

BOOL LookupPrivilegeValueW(const char16_t* system, const char16_t* name, LUID* luid) noexcept {
  if (FailOnDemand("LookupPrivilegeValueW")) return kFalse;
  if (name == nullptr || luid == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  if (system != nullptr && system[0] != u'\0') {
    SetLastError(err::kRpcServerUnavailable);
    return kFalse;
  }
  if (!LookupPrivilegeLuid(name, luid)) {
    SetLastError(err::kNoSuchPrivilege);
    return kFalse;
  }
  return kTrue;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* new_state, DWORD,
                           TOKEN_PRIVILEGES* previous_state, DWORD*) noexcept {
  if (FailOnDemand("AdjustTokenPrivileges")) return kFalse;
  if (disable_all != kFalse || new_state == nullptr || previous_state != nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  std::shared_ptr<TokenObject> object = detail::ReferenceToken(token);
  if (object == nullptr) return kFalse;
  if ((object->access & TOKEN_ADJUST_PRIVILEGES) == 0) {
    SetLastError(err::kAccessDenied);
    return kFalse;
  }
  bool all_assigned = true;
  {
    TokenState& state = *object->state;
    std::lock_guard lock(state.mutex);
    const BYTE* entries = reinterpret_cast<const BYTE*>(new_state) + offsetof(TOKEN_PRIVILEGES, Privileges);
    for (DWORD i = 0; i < new_state->PrivilegeCount; ++i) {
      LUID_AND_ATTRIBUTES wanted;
      std::memcpy(&wanted, entries + i * sizeof(LUID_AND_ATTRIBUTES), sizeof wanted);
      bool held = false;
      for (IdentityPrivilege& p : state.identity.privileges) {
        if (p.luid.LowPart == wanted.Luid.LowPart && p.luid.HighPart == wanted.Luid.HighPart) {
          p.attributes = (p.attributes & ~SE_PRIVILEGE_ENABLED) | (wanted.Attributes & SE_PRIVILEGE_ENABLED);
          held = true;
        }
      }
      if (!held) all_assigned = false;
    }
  }
  SetLastError(all_assigned ? kErrorSuccess : err::kNotAllAssigned);
  return kTrue;
}

DWORD K32GetProcessImageFileNameW(HANDLE process, char16_t* buffer, DWORD size) noexcept {
  if (FailOnDemand("K32GetProcessImageFileNameW")) return 0;
  if (buffer == nullptr) {
    SetLastError(err::kInvalidParameter);
    return 0;
  }
  std::shared_ptr<const ProcessEntry> entry;
  try {
    entry = QueryableProcess(process);
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return 0;
  }
  if (entry == nullptr) return 0;
  const std::u16string& path = entry->image_path;
  if (size < path.size() + 1) {
    SetLastError(err::kInsufficientBuffer);
    return 0;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = u'\0';
  return static_cast<DWORD>(path.size());
}

namespace {

// "\Device\HarddiskVolumeN\..." in its drive form ("C:" for volume 1).
std::u16string DriveFormOf(std::u16string path) {
  const std::u16string volume = u"\\Device\\HarddiskVolume";
  if (path.rfind(volume, 0) != 0) return path;
  size_t at = volume.size();
  unsigned number = 0;
  while (at < path.size() && path[at] >= u'0' && path[at] <= u'9' && number < 100) {
    number = number * 10 + static_cast<unsigned>(path[at] - u'0');
    ++at;
  }
  std::u16string rest = path.substr(at);
  const bool own_drive = rest.size() >= 2 && rest[1] == u':';
  if (!own_drive && number >= 1 && number <= 24) {
    rest.insert(0, std::u16string{static_cast<char16_t>(u'C' + number - 1), u':'});
  }
  return rest;
}

// The image of a queryable process in drive form into *path; false with the
// last error set.
bool DriveFormImage(HANDLE process, std::u16string* path) {
  try {
    const std::shared_ptr<const ProcessEntry> entry = QueryableProcess(process);
    if (entry == nullptr) return false;
    *path = DriveFormOf(entry->image_path);
    return true;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return false;
  }
}

}  // namespace

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, char16_t* buffer, DWORD size) noexcept {
  if (FailOnDemand("GetModuleFileNameExW")) return 0;
  if (buffer == nullptr || module != nullptr) {
    SetLastError(err::kInvalidParameter);
    return 0;
  }
  std::u16string path;
  if (!DriveFormImage(process, &path)) return 0;
  if (size < path.size() + 1) {
    SetLastError(err::kInsufficientBuffer);
    return 0;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = u'\0';
  return static_cast<DWORD>(path.size());
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, char16_t* buffer, DWORD* size) noexcept {
  if (FailOnDemand("QueryFullProcessImageNameW")) return kFalse;
  if (buffer == nullptr || size == nullptr || flags != 0) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  std::u16string path;
  if (!DriveFormImage(process, &path)) return kFalse;
  if (*size < path.size() + 1) {
    SetLastError(err::kInsufficientBuffer);
    return kFalse;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = u'\0';
  *size = static_cast<DWORD>(path.size());
  return kTrue;
}

}  // namespace win32
