#include "platform_utils/instance_guard.h"

#include <new>
#include <string>
#include <vector>

#include "platform_utils/guid_utils.h"
#include "platform_utils/scramble_object_name.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/wts.h"
#include "win32/security/acl.h"
#include "win32/security/sid.h"
#include "win32/system/last_error.h"

namespace platform_utils {
namespace {

constexpr const char16_t* kObjectPrefix = u"ZTR.Mutex.";
constexpr const char16_t* kGlobalPrefix = u"Global\\";
// Shared with the base product, which names the same event.
constexpr const char16_t* kFacadeSalt = u"6f1d2c84-93ab-4e57-b0c2-8d5e7a19f340";
constexpr uint32_t kGuardFileBytes = 256;
constexpr win32::DWORD kMutexModifyState = 0x1;
constexpr win32::DWORD kMutexAllAccess = 0x1F0001;
constexpr win32::DWORD kEventModifyState = 0x2;
constexpr win32::DWORD kEventAllAccess = 0x1F0003;

struct SidFree {
  void operator()(void* sid) const noexcept { win32::FreeSid(sid); }
};
using AllocatedSid = std::unique_ptr<void, SidFree>;

AllocatedSid MakeSid(uint8_t authority, uint8_t count, win32::DWORD first, win32::DWORD second) {
  const win32::SID_IDENTIFIER_AUTHORITY value = {{0, 0, 0, 0, 0, authority}};
  win32::PSID sid = nullptr;
  if (!win32::AllocateAndInitializeSid(&value, count, first, second, 0, 0, 0, 0, 0, 0, &sid)) return nullptr;
  return AllocatedSid(sid);
}

oru::string16_t Utf16Of(const oru::string8_t& text) {
  oru::string16_t out;
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8Of(const oru::string16_t& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));  // GUID texts only: ASCII
  return out;
}

void CloseFile(win32::HANDLE file) noexcept {
  if (file != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(file);
}

}  // namespace

InstanceGuardState::~InstanceGuardState() {
  if (mutex != nullptr) win32::CloseHandle(mutex);
  CloseFile(file);
}

oru::string16_t GetFacadeSyncObjectName() {
  oru::string16_t name(kObjectPrefix);
  name.append(u"DruVantFacadeSyncObject");
  const oru::string16_t salt(kFacadeSalt);
  oru::string16_t result(kGlobalPrefix);
  result.append(MakeObjectName(name, &salt));
  return result;
}

win32::HANDLE OpenFacadeSyncEvent(const win32_utils::SecurityAttributesHolder* holder) noexcept {
  try {
    const oru::string16_t name = GetFacadeSyncObjectName();
    auto* attributes = holder != nullptr ? const_cast<win32::SECURITY_ATTRIBUTES*>(&holder->attributes) : nullptr;
    win32::HANDLE event = win32::CreateEventW(attributes, win32::kFalse, win32::kFalse, name.c_str());
    if (event == nullptr && win32::GetLastError() == win32::kErrorAccessDenied) {
      event = win32::OpenEventW(win32::SYNCHRONIZE, win32::kFalse, name.c_str());
    }
    return event;
  } catch (...) {
    return nullptr;
  }
}

oru::string16_t GetDataRootPath(const oru::string16_t& data_folder, const oru::string16_t& file_name) {
  oru::string16_t path(data_folder);
  if (path.empty() || file_name.empty()) return path;
  const char16_t last = path[path.size() - 1];
  if (last != u'\\' && last != u'/') path.push_back(u'\\');
  path.append(file_name);
  return path;
}

namespace {

// Everyone may wait and signal; LocalSystem and Administrators get `full`;
// the low label is kept.
win32_utils::SecurityAttributesPtr MakeNarrowedSecurityAttributes(win32::DWORD everyone_access,
                                                                  win32::DWORD full) noexcept {
  try {
    AllocatedSid everyone = MakeSid(1, 1, 0, 0);
    AllocatedSid system = MakeSid(5, 1, 18, 0);
    AllocatedSid administrators = MakeSid(5, 2, 32, 544);
    if (everyone == nullptr || system == nullptr || administrators == nullptr) return nullptr;
    const win32::DWORD size = 8 + 3 * static_cast<win32::DWORD>(win32::kAceHeaderAndMaskSize) +
                              win32::GetLengthSid(everyone.get()) + win32::GetLengthSid(system.get()) +
                              win32::GetLengthSid(administrators.get());
    std::vector<uint8_t> dacl(size, 0);
    auto* acl = reinterpret_cast<win32::ACL*>(dacl.data());
    if (!win32::InitializeAcl(acl, size, win32::ACL_REVISION) ||
        !win32::AddAccessAllowedAce(acl, win32::ACL_REVISION, everyone_access, everyone.get()) ||
        !win32::AddAccessAllowedAce(acl, win32::ACL_REVISION, full, system.get()) ||
        !win32::AddAccessAllowedAce(acl, win32::ACL_REVISION, full, administrators.get())) {
      return nullptr;
    }
    return win32_utils::MakeLowIntegritySecurityAttributes(acl);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

win32_utils::SecurityAttributesPtr MakeInstanceGuardSecurityAttributes() noexcept {
  return MakeNarrowedSecurityAttributes(win32::SYNCHRONIZE | kMutexModifyState, kMutexAllAccess);
}

win32_utils::SecurityAttributesPtr MakeFacadeSyncSecurityAttributes() noexcept {
  return MakeNarrowedSecurityAttributes(win32::SYNCHRONIZE | kEventModifyState, kEventAllAccess);
}

InstanceGuardResult CreateInstanceGuard(const char16_t* name, const oru::string16_t* salt, uint32_t session,
                                        const oru::string16_t& data_folder) noexcept {
  InstanceGuardResult out;
  if (name == nullptr || name[0] == 0) {
    out.result = oru::eInvalidArgument;
    return out;
  }
  try {
    oru::string16_t mutex_name(kGlobalPrefix);
    mutex_name.append(Utf16Of(CreateGuidText()));

    oru::string16_t plain(kObjectPrefix);
    plain.append(name);
    plain.append(u"Mutex");
    oru::string16_t file_name = MakeObjectName(plain, salt);
    if (session != kNoSession) {
      for (char c : std::to_string(session)) file_name.push_back(static_cast<char16_t>(c));
    }
    const oru::string16_t path = GetDataRootPath(data_folder, file_name);
    if (path.empty()) return out;  // no folder: no protection
    win32::HANDLE file = win32::CreateFileW(
        path.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE,
        win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE, nullptr, win32::OPEN_ALWAYS,
        win32::FILE_ATTRIBUTE_HIDDEN | win32::FILE_ATTRIBUTE_TEMPORARY | win32::FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == win32::INVALID_HANDLE_VALUE) return out;  // no protection
    auto state = std::make_shared<InstanceGuardState>();
    state->file = file;

    if (win32::GetLastError() == win32::kErrorAlreadyExists) {
      char buffer[kGuardFileBytes + 1] = {};
      win32::DWORD read = 0;
      if (win32::ReadFile(file, buffer, kGuardFileBytes, &read, nullptr) && read > 0 && buffer[0] != 0) {
        mutex_name.clear();
        for (win32::DWORD i = 0; i < read && buffer[i] != 0; ++i) {
          mutex_name.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i])));
        }
      }
    }

    win32_utils::SecurityAttributesPtr attributes = MakeInstanceGuardSecurityAttributes();
    if (attributes == nullptr) {
      out.result = oru::eUnexpected;
      return out;
    }
    const std::string mutex_text = Utf8Of(mutex_name);
    win32::HANDLE mutex = win32::CreateMutexA(&attributes->attributes, win32::kTrue, mutex_text.c_str());
    const win32::DWORD error = win32::GetLastError();
    if (mutex == nullptr || error == win32::kErrorAlreadyExists) {
      if (mutex != nullptr) win32::CloseHandle(mutex);
      out.result = oru::windows::ResultFromWin32Error(mutex == nullptr ? error : win32::kErrorAlreadyExists);
      return out;
    }
    state->mutex = mutex;

    win32::DWORD written = 0;
    const bool rewritten = win32::SetFilePointerEx(file, 0, nullptr, win32::FILE_BEGIN) &&
                           win32::SetEndOfFile(file) &&
                           win32::WriteFile(file, mutex_text.data(), static_cast<win32::DWORD>(mutex_text.size()),
                                            &written, nullptr);
    if (!rewritten || written < mutex_text.size()) {
      out.result = oru::eUnexpected;
      return out;
    }
    out.state = std::move(state);
    return out;
  } catch (const std::bad_alloc&) {
    out.result = oru::eOutOfMemory;
    return out;
  } catch (...) {
    out.result = oru::eUnexpected;
    return out;
  }
}

uint32_t GetProcessSessionId(uint32_t pid) noexcept {
  win32::DWORD session = 0;
  if (!win32::ProcessIdToSessionId(pid, &session)) return kNoSession;
  return session;
}

}  // namespace platform_utils
