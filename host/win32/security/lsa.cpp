#include "win32/security/lsa.h"

#include <cstring>
#include <new>
#include <string>

#include "win32/security/acl.h"
#include "win32/security/identity_model.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr NTSTATUS kInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
constexpr DWORD kErrorInvalidSid = 1337;

// A policy handle: the address of this marker's copies, told apart by tag.
struct Policy {
  uint32_t tag = 0x4C534150;  // "PASL"
};

bool IsPolicy(LSA_HANDLE handle) { return handle != nullptr && static_cast<Policy*>(handle)->tag == 0x4C534150; }

NTSTATUS Injected(const char* call) {
  DWORD status = 0;
  if (TakeCallFailure(call, &status)) return static_cast<NTSTATUS>(status);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS LsaOpenPolicy(LSA_UNICODE_STRING* system, LSA_OBJECT_ATTRIBUTES*, DWORD, LSA_HANDLE* policy) noexcept {
  if (const NTSTATUS status = Injected("LsaOpenPolicy"); status != STATUS_SUCCESS) return status;
  if (system != nullptr || policy == nullptr) return STATUS_INVALID_PARAMETER;
  Policy* made = new (std::nothrow) Policy;
  if (made == nullptr) return static_cast<NTSTATUS>(0xC0000017);  // no memory
  *policy = made;
  return STATUS_SUCCESS;
}

NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE policy, DWORD information_class, void** buffer) noexcept {
  if (const NTSTATUS status = Injected("LsaQueryInformationPolicy"); status != STATUS_SUCCESS) return status;
  if (!IsPolicy(policy)) return kInvalidHandle;
  if (buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (information_class != PolicyAccountDomainInformation) return STATUS_INVALID_INFO_CLASS;
  try {
    const SidBytes sid = GetAccountDomainSid();
    const std::u16string name = GetModelComputerName();
    // One block: the record, the name and the SID.
    const size_t name_bytes = name.size() * sizeof(char16_t);
    const size_t size = sizeof(POLICY_ACCOUNT_DOMAIN_INFO) + name_bytes + sizeof(char16_t) + sid.size();
    auto* block = static_cast<uint8_t*>(::operator new(size, std::nothrow));
    if (block == nullptr) return static_cast<NTSTATUS>(0xC0000017);
    std::memset(block, 0, size);
    auto* info = reinterpret_cast<POLICY_ACCOUNT_DOMAIN_INFO*>(block);
    auto* text = reinterpret_cast<char16_t*>(block + sizeof(POLICY_ACCOUNT_DOMAIN_INFO));
    std::memcpy(text, name.data(), name_bytes);
    uint8_t* sid_copy = block + sizeof(POLICY_ACCOUNT_DOMAIN_INFO) + name_bytes + sizeof(char16_t);
    std::memcpy(sid_copy, sid.data(), sid.size());
    info->DomainName = LSA_UNICODE_STRING{static_cast<USHORT>(name_bytes), static_cast<USHORT>(name_bytes + 2), text};
    info->DomainSid = sid_copy;
    *buffer = info;
    return STATUS_SUCCESS;
  } catch (...) {
    return static_cast<NTSTATUS>(0xC0000017);
  }
}

NTSTATUS LsaFreeMemory(void* buffer) noexcept {
  ::operator delete(buffer);
  return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE policy) noexcept {
  if (!IsPolicy(policy)) return kInvalidHandle;
  delete static_cast<Policy*>(policy);
  return STATUS_SUCCESS;
}

DWORD LsaNtStatusToWinError(NTSTATUS status) noexcept {
  switch (static_cast<uint32_t>(status)) {
    case 0:
      return 0;
    case 0xC0000022:
      return kErrorAccessDenied;
    case 0xC000000D:
      return kErrorInvalidParameter;
    case 0xC0000008:
      return kErrorInvalidHandle;
    case 0xC0000017:
      return kErrorNotEnoughMemory;
    default:
      return 317;  // ERROR_MR_MID_NOT_FOUND
  }
}

BOOL ConvertSidToStringSidA(PSID sid, char** text) noexcept {
  if (FailOnDemand("ConvertSidToStringSidA")) return kFalse;
  if (text == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  if (sid == nullptr || !IsValidSid(sid)) {
    SetLastError(kErrorInvalidSid);
    return kFalse;
  }
  try {
    const std::string value = SidToString(sid);
    auto* out = static_cast<char*>(LocalAlloc(LMEM_FIXED, value.size() + 1));
    if (out == nullptr) return kFalse;
    std::memcpy(out, value.c_str(), value.size() + 1);
    *text = out;
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

}  // namespace win32
