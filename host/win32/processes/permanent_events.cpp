#include "win32/processes/permanent_events.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "win32/security/acl.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/processes/events.h"
#include "win32/system/hex_text.h"
#include "win32/files/file_replace.h"
#include "win32/security/identity_internal.h"
#include "win32/processes/named_objects.h"
#include "win32/files/pending_file_operations.h"
#include "win32/files/private_folders.h"
#include "win32/security/sha256.h"

namespace win32 {
namespace {

constexpr char16_t kKernelPrefix[] = u"\\BaseNamedObjects\\";
constexpr char16_t kGlobalPrefix[] = u"Global\\";
constexpr char kMarkerPrefix[] = "permanent-event-";
constexpr DWORD kCreatePermanentLuid = 16;

std::mutex& MarkerLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string MarkerPath(const std::u16string& name) {
  const std::string utf8 = detail::Utf16ToUtf8(name);
  const detail::Sha256Digest digest = detail::ComputeSha256(utf8.data(), utf8.size());
  return GetNamedObjectFolder() + "/" + kMarkerPrefix +
         text::HexBytesText(digest.data(), digest.size(), text::HexCase::kLower);
}

// The folder is the named objects' own: made 0700, the process user's.
bool FolderReady() { return ReadyPrivateFolder(GetNamedObjectFolder(), "named objects") == 0; }

std::string ToUtf8(const std::u16string& text) { return detail::Utf16ToUtf8(text); }

// Under MarkerLock: the marker's DACL when it lives in this boot.
bool ReadMarker(const std::u16string& name, std::vector<uint8_t>* dacl) {
  std::ifstream in(MarkerPath(name));
  if (!in) return false;
  std::string boot;
  std::string dacl_hex;
  std::getline(in, boot);
  std::getline(in, dacl_hex);
  if (boot != ToUtf8(GetBootId())) return false;
  if (dacl != nullptr) {
    dacl->clear();
    for (size_t i = 0; i + 1 < dacl_hex.size(); i += 2) {
      dacl->push_back(static_cast<uint8_t>(std::stoul(dacl_hex.substr(i, 2), nullptr, 16)));
    }
  }
  return true;
}

bool PrivilegeEnabled() {
  const std::shared_ptr<detail::TokenState> token = detail::ProcessToken();
  std::lock_guard lock(token->mutex);
  for (const IdentityPrivilege& p : token->identity.privileges) {
    if (p.luid.LowPart == kCreatePermanentLuid && p.luid.HighPart == 0) {
      return (p.attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  return false;
}

std::vector<uint8_t> DaclOf(const void* descriptor_bytes) {
  if (descriptor_bytes == nullptr) return {};
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(descriptor_bytes);
  if ((descriptor->Control & SE_DACL_PRESENT) == 0 || descriptor->Dacl == nullptr) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor->Dacl);
  return std::vector<uint8_t>(bytes, bytes + descriptor->Dacl->AclSize);
}

}  // namespace

NTSTATUS NtCreateEvent(HANDLE* event, DWORD, const OBJECT_ATTRIBUTES* attributes, EVENT_TYPE type,
                       BOOLEAN initial_state) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("NtCreateEvent", &injected)) return static_cast<NTSTATUS>(injected);
  if (event == nullptr || (attributes != nullptr && attributes->Length != sizeof(OBJECT_ATTRIBUTES))) {
    return STATUS_INVALID_PARAMETER;
  }
  try {
    const bool manual = type == NotificationEvent;
    if (attributes == nullptr || (attributes->Attributes & OBJ_PERMANENT) == 0) {
      HANDLE made = CreateEventW(nullptr, manual ? kTrue : kFalse, initial_state != 0 ? kTrue : kFalse, nullptr);
      if (made == nullptr) return STATUS_NO_MEMORY;
      *event = made;
      return STATUS_SUCCESS;
    }
    const UNICODE_STRING* object_name = attributes->ObjectName;
    if (object_name == nullptr || object_name->Buffer == nullptr || object_name->Length % 2 != 0) {
      return STATUS_OBJECT_NAME_INVALID;
    }
    const std::u16string full(object_name->Buffer, object_name->Length / 2);
    const std::u16string prefix(kKernelPrefix);
    if (full.size() > kMaxPermanentEventName || full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) {
      return STATUS_OBJECT_NAME_INVALID;
    }
    const std::u16string name = full.substr(prefix.size());
    LogCall("NtCreateEvent " + ToUtf8(full));
    if (!PrivilegeEnabled()) return STATUS_PRIVILEGE_NOT_HELD;
    std::lock_guard lock(MarkerLock());
    if (ReadMarker(name, nullptr)) return STATUS_OBJECT_NAME_COLLISION;
    if (!FolderReady()) return STATUS_INVALID_PARAMETER;
    const std::vector<uint8_t> dacl = DaclOf(attributes->SecurityDescriptor);
    {
      const std::string marker = ToUtf8(GetBootId()) + '\n' +
                                 text::HexBytesText(dacl.data(), dacl.size(), text::HexCase::kLower) + '\n';
      if (ReplaceFileAtomically(MarkerPath(name), marker.data(), marker.size()) != 0) return STATUS_INVALID_PARAMETER;
    }
    HANDLE made = CreateEventW(nullptr, manual ? kTrue : kFalse, initial_state != 0 ? kTrue : kFalse, nullptr);
    if (made == nullptr) return STATUS_NO_MEMORY;
    *event = made;
    return STATUS_SUCCESS;
  } catch (...) {
    return STATUS_NO_MEMORY;
  }
}

bool PermanentEventExists(const std::u16string& name, std::vector<uint8_t>* dacl) {
  std::lock_guard lock(MarkerLock());
  return ReadMarker(name, dacl);
}

void ClearPermanentEvents() {
  std::lock_guard lock(MarkerLock());
  const std::string folder = GetNamedObjectFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    if (std::string(entry->d_name).rfind(kMarkerPrefix, 0) == 0) ::unlink((folder + "/" + entry->d_name).c_str());
  }
  ::closedir(dir);
}

namespace detail {

HANDLE OpenPermanentEvent(const std::u16string& name) noexcept {
  try {
    std::u16string bare = name;
    const std::u16string global(kGlobalPrefix);
    if (bare.compare(0, global.size(), global) == 0) bare = bare.substr(global.size());
    {
      std::lock_guard lock(MarkerLock());
      if (!ReadMarker(bare, nullptr)) return nullptr;
    }
    // The permanent event is only a marker: the handle is a signalled event.
    return CreateEventW(nullptr, kTrue, kTrue, nullptr);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace detail

}  // namespace win32
