#include "win32/system/system_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "win32/files/file_version.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_errors.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

namespace err = identity_errors;

constexpr DWORD kFixedSignature = 0xFEEF04BD;
constexpr DWORD kBlockMagic = 0x56455253;  // marks blocks this layer wrote

// The version block GetFileVersionInfoW writes.
struct VersionBlock {
  DWORD magic;
  DWORD size;
  VS_FIXEDFILEINFO fixed;
};

struct Versions {
  uint64_t file;
  uint64_t product;
};

void DefaultProcessor(WORD* architecture, DWORD* type) {
  utsname u{};
  std::string_view machine = uname(&u) == 0 ? std::string_view(u.machine) : std::string_view();
  if (machine == "x86_64") {
    *architecture = PROCESSOR_ARCHITECTURE_AMD64;
    *type = 8664;
  } else if (machine == "aarch64" || machine == "arm64") {
    *architecture = PROCESSOR_ARCHITECTURE_ARM64;
    *type = 0;
  } else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
    *architecture = PROCESSOR_ARCHITECTURE_INTEL;
    *type = 586;
  } else if (machine.substr(0, 3) == "arm") {
    *architecture = PROCESSOR_ARCHITECTURE_ARM;
    *type = 0;
  } else {
    *architecture = 0xFFFF;  // PROCESSOR_ARCHITECTURE_UNKNOWN
    *type = 0;
  }
}

struct Facts {
  std::mutex mutex;
  std::map<std::u16string, Versions> versions;
  DWORD code_integrity = 0;
  NTSTATUS code_integrity_status = STATUS_SUCCESS;
  std::map<std::u16string, std::weak_ptr<KernelObject>> events;
  DWORD product_type = 48;
  bool product_succeeds = true;
  bool processor_set = false;
  WORD architecture = 0;
  DWORD processor_type = 0;
  bool plain_processor_set = false;
  WORD plain_architecture = 0;
  DWORD plain_processor_type = 0;
  std::map<int, int> metrics;
  std::u16string windows_directory = u"C:\\Windows";
};

Facts& TheFacts() {
  static Facts* facts = new Facts;  // calls may run while statics are destroyed
  return *facts;
}

std::u16string PathKey(const char16_t* path) { return path != nullptr ? std::u16string(path) : std::u16string(); }

bool FindVersions(const char16_t* path, Versions* out) {
  {
    Facts& f = TheFacts();
    std::lock_guard lock(f.mutex);
    auto found = f.versions.find(PathKey(path));
    if (found != f.versions.end()) {
      *out = found->second;
      return true;
    }
  }
  // A file not registered has the version its own ".ztr_version" section
  // carries, as file and product version alike.
  WORD parts[4] = {};
  const DWORD error = GetLastError();
  const bool has_section = path != nullptr && GetFileVersionFromSection(path, parts);
  SetLastError(error);
  if (!has_section) return false;
  *out = Versions{PackFileVersion(parts), PackFileVersion(parts)};
  return true;
}

}  // namespace

void RegisterFileVersion(const std::u16string& path, uint64_t file_version, uint64_t product_version) {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.versions[path] = Versions{file_version, product_version};
}

void UnregisterFileVersion(const std::u16string& path) {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.versions.erase(path);
}

DWORD GetFileVersionInfoSizeW(const char16_t* path, DWORD* handle) noexcept {
  if (FailOnDemand("GetFileVersionInfoSizeW")) return 0;
  if (handle != nullptr) *handle = 0;
  try {
    Versions v;
    if (path == nullptr || !FindVersions(path, &v)) {
      SetLastError(err::kResourceTypeNotFound);
      return 0;
    }
    return sizeof(VersionBlock);
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return 0;
  }
}

BOOL GetFileVersionInfoW(const char16_t* path, DWORD, DWORD length, void* data) noexcept {
  if (FailOnDemand("GetFileVersionInfoW")) return kFalse;
  try {
    Versions v;
    if (path == nullptr || !FindVersions(path, &v)) {
      SetLastError(err::kResourceTypeNotFound);
      return kFalse;
    }
    if (data == nullptr || length < sizeof(VersionBlock)) {
      SetLastError(err::kInsufficientBuffer);
      return kFalse;
    }
    VersionBlock block{};
    block.magic = kBlockMagic;
    block.size = sizeof block;
    block.fixed.dwSignature = kFixedSignature;
    block.fixed.dwStrucVersion = 0x10000;
    block.fixed.dwFileVersionMS = static_cast<DWORD>(v.file >> 32);
    block.fixed.dwFileVersionLS = static_cast<DWORD>(v.file);
    block.fixed.dwProductVersionMS = static_cast<DWORD>(v.product >> 32);
    block.fixed.dwProductVersionLS = static_cast<DWORD>(v.product);
    block.fixed.dwFileOS = 0x40004;  // VOS_NT_WINDOWS32
    block.fixed.dwFileType = 2;      // VFT_DLL
    std::memcpy(data, &block, sizeof block);
    return kTrue;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return kFalse;
  }
}

BOOL VerQueryValueW(const void* block, const char16_t* sub_block, void** buffer, unsigned* length) noexcept {
  if (FailOnDemand("VerQueryValueW")) return kFalse;
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  DWORD magic;
  std::memcpy(&magic, block, sizeof magic);
  if (magic != kBlockMagic || std::u16string_view(sub_block) != u"\\") {
    SetLastError(err::kResourceTypeNotFound);
    return kFalse;
  }
  *buffer = const_cast<BYTE*>(static_cast<const BYTE*>(block) + offsetof(VersionBlock, fixed));
  *length = sizeof(VS_FIXEDFILEINFO);
  return kTrue;
}

NTSTATUS NtQuerySystemInformation(DWORD information_class, void* information, DWORD length,
                                  DWORD* return_length) noexcept {
  LogCall("NtQuerySystemInformation");
  DWORD injected = 0;
  if (TakeCallFailure("NtQuerySystemInformation", &injected)) return static_cast<NTSTATUS>(injected);
  if (information_class != SystemCodeIntegrityInformation) return STATUS_INVALID_INFO_CLASS;
  if (information == nullptr || length != sizeof(SYSTEM_CODEINTEGRITY_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  if (f.code_integrity_status != STATUS_SUCCESS) return f.code_integrity_status;
  SYSTEM_CODEINTEGRITY_INFORMATION record;
  std::memcpy(&record, information, sizeof record);
  if (record.Length != sizeof record) return STATUS_INFO_LENGTH_MISMATCH;
  record.CodeIntegrityOptions = f.code_integrity;
  std::memcpy(information, &record, sizeof record);
  if (return_length != nullptr) *return_length = sizeof record;
  return STATUS_SUCCESS;
}

void SetCodeIntegrityOptions(DWORD options) noexcept {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.code_integrity = options;
}

void SetCodeIntegrityQueryStatus(NTSTATUS status) noexcept {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.code_integrity_status = status;
}

HANDLE CreateNamedKernelEvent(const char16_t* nt_name) noexcept {
  if (FailOnDemand("CreateNamedKernelEvent")) return nullptr;
  if (nt_name == nullptr || nt_name[0] == u'\0') {
    SetLastError(err::kInvalidParameter);
    return nullptr;
  }
  try {
    Facts& f = TheFacts();
    std::lock_guard lock(f.mutex);
    std::weak_ptr<KernelObject>& slot = f.events[std::u16string(nt_name)];
    if (std::shared_ptr<KernelObject> existing = slot.lock()) return InsertHandle(std::move(existing));
    HANDLE made = CreateEventA(nullptr, kTrue, kFalse, nullptr);
    if (made == nullptr) return nullptr;
    slot = ReferenceHandle(made);
    return made;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return nullptr;
  }
}

NTSTATUS NtOpenEvent(HANDLE* event, DWORD, const OBJECT_ATTRIBUTES* attributes) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("NtOpenEvent", &injected)) return static_cast<NTSTATUS>(injected);
  if (event == nullptr || attributes == nullptr || attributes->Length != sizeof(OBJECT_ATTRIBUTES) ||
      attributes->RootDirectory != nullptr || attributes->ObjectName == nullptr ||
      attributes->ObjectName->Buffer == nullptr || attributes->ObjectName->Length % 2 != 0 ||
      attributes->ObjectName->Length > attributes->ObjectName->MaximumLength) {
    return STATUS_INVALID_PARAMETER;
  }
  try {
    const std::u16string name(attributes->ObjectName->Buffer, attributes->ObjectName->Length / 2);
    Facts& f = TheFacts();
    std::lock_guard lock(f.mutex);
    auto found = f.events.find(name);
    std::shared_ptr<KernelObject> object = found != f.events.end() ? found->second.lock() : nullptr;
    if (object == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    HANDLE opened = InsertHandle(std::move(object));
    if (opened == nullptr) return STATUS_INVALID_PARAMETER;
    *event = opened;
    return STATUS_SUCCESS;
  } catch (...) {
    return STATUS_INVALID_PARAMETER;
  }
}

BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD* product_type) noexcept {
  LogCall("GetProductInfo");
  if (FailOnDemand("GetProductInfo")) return kFalse;
  if (product_type == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  if (!f.product_succeeds) {
    *product_type = 0;
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  *product_type = f.product_type;
  return kTrue;
}

void SetProductInfo(DWORD product_type, bool succeeds) noexcept {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.product_type = product_type;
  f.product_succeeds = succeeds;
}

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOEXW* info) noexcept {
  LogCall("RtlGetVersion");
  DWORD injected = 0;
  if (TakeCallFailure("RtlGetVersion", &injected)) return static_cast<NTSTATUS>(injected);
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOEXW)) return STATUS_INVALID_PARAMETER;
  *info = GetSystemVersionRecord();
  return STATUS_SUCCESS;
}

namespace {

void FillSystemInfo(SYSTEM_INFO* info, bool native) {
  Facts& f = TheFacts();
  WORD architecture;
  DWORD type;
  {
    std::lock_guard lock(f.mutex);
    if (!f.processor_set) {
      DefaultProcessor(&f.architecture, &f.processor_type);
      f.processor_set = true;
    }
    const bool plain = !native && f.plain_processor_set;
    architecture = plain ? f.plain_architecture : f.architecture;
    type = plain ? f.plain_processor_type : f.processor_type;
  }
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = architecture;
  // The page size physical-memory mappings (physical_memory.h) work in.
  info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(uintptr_t{0x7FFFFFFEFFFF});
  info->dwActiveProcessorMask = 1;
  info->dwNumberOfProcessors = 1;
  info->dwProcessorType = type;
  info->dwAllocationGranularity = 65536;
}

}  // namespace

void GetNativeSystemInfo(SYSTEM_INFO* info) noexcept {
  LogCall("GetNativeSystemInfo");
  if (info != nullptr) FillSystemInfo(info, true);
}

void GetSystemInfo(SYSTEM_INFO* info) noexcept {
  LogCall("GetSystemInfo");
  if (info != nullptr) FillSystemInfo(info, false);
}

void SetNativeProcessor(WORD architecture, DWORD processor_type) noexcept {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.architecture = architecture;
  f.processor_type = processor_type;
  f.processor_set = true;
}

void SetPlainProcessor(WORD architecture, DWORD processor_type) noexcept {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.plain_architecture = architecture;
  f.plain_processor_type = processor_type;
  f.plain_processor_set = true;
}

int GetSystemMetrics(int index) noexcept {
  LogCall("GetSystemMetrics");
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  const auto found = f.metrics.find(index);
  return found == f.metrics.end() ? 0 : found->second;
}

void SetSystemMetric(int index, int value) noexcept {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  try {
    f.metrics[index] = value;
  } catch (...) {
    // A test seam: without memory the metric keeps its value.
  }
}

unsigned GetWindowsDirectoryW(char16_t* buffer, unsigned size) noexcept {
  LogCall("GetWindowsDirectoryW");
  if (FailOnDemand("GetWindowsDirectoryW")) return 0;
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  const unsigned length = static_cast<unsigned>(f.windows_directory.size());
  if (buffer == nullptr || size <= length) return length + 1;
  f.windows_directory.copy(buffer, length);
  buffer[length] = u'\0';
  return length;
}

void SetWindowsDirectory(const std::u16string& path) {
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.windows_directory = path;
}

void ResetSystemFacts() noexcept {
  ResetSystemVersion();
  Facts& f = TheFacts();
  std::lock_guard lock(f.mutex);
  f.versions.clear();
  f.code_integrity = 0;
  f.code_integrity_status = STATUS_SUCCESS;
  f.product_type = 48;
  f.product_succeeds = true;
  f.processor_set = false;
  f.plain_processor_set = false;
  f.metrics.clear();
  f.windows_directory = u"C:\\Windows";
}

}  // namespace win32
