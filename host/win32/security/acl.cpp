/*
 * Builds and reads access-control lists and security descriptors as raw bytes in the caller's
 * memory. The calls that append an entry funnel into AddAce, which uses UsedSize to check the list
 * and find where its entries end. An ACL has to go through InitializeAcl before entries can be
 * added, and a descriptor through InitializeSecurityDescriptor before a list can be attached.
 * Failures give kFalse or null, with the reason usually left in the last error. The descriptor
 * holds plain pointers to its lists, so the caller keeps those alive.
 */
#include "win32/security/acl.h"

#include <cstdlib>
#include <cstring>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

namespace err = identity_errors;
constexpr DWORD kErrorAllottedSpaceExceeded = 1344;
constexpr DWORD kErrorUnknownRevision = 1305;
constexpr DWORD kErrorInvalidSecurityDescriptor = 1338;

// Headers are copied in and out: ACLs may sit anywhere in a caller's bytes.
ACL ReadAcl(const ACL* acl) {
  ACL header;
  std::memcpy(&header, acl, sizeof header);
  return header;
}

ACE_HEADER ReadAce(const BYTE* at) {
  ACE_HEADER header;
  std::memcpy(&header, at, sizeof header);
  return header;
}

// The offset behind the last ACE, or 0 when the ACL is not valid.
size_t UsedSize(const ACL* acl) {
  // Zero can stand for "not valid" because a valid ACL uses at least its 8-byte header. With
  // AclSize 64 and two ACEs of 20 and 24 bytes the result is 8 + 20 + 24 = 52. AclSize is taken as
  // the extent of readable memory.
  const ACL header = ReadAcl(acl);
  if (header.AclRevision < ACL_REVISION || header.AclRevision > ACL_REVISION_DS || header.AclSize < sizeof(ACL)) {
    return 0;
  }
  const BYTE* bytes = reinterpret_cast<const BYTE*>(acl);
  size_t offset = sizeof(ACL);
  for (WORD i = 0; i < header.AceCount; ++i) {
    // The ACE header must lie inside the ACL before it is read, and the size it states is then
    // checked before the offset moves by it.
    if (offset + sizeof(ACE_HEADER) > header.AclSize) return 0;
    const ACE_HEADER ace = ReadAce(bytes + offset);
    if (ace.AceSize < sizeof(ACE_HEADER) || offset + ace.AceSize > header.AclSize) return 0;
    offset += ace.AceSize;
  }
  return offset;
}

// Appends one ACE of any type whose body is a mask and a SID. All checks come before the first
// write, so a failed call leaves the ACL as it was.
BOOL AddAce(ACL* acl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
  if (acl == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  const size_t used = UsedSize(acl);
  if (used == 0) {
    SetLastError(err::kInvalidAcl);
    return kFalse;
  }
  if (revision < ACL_REVISION || revision > ACL_REVISION_DS || flags > 0xFF) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  const DWORD sid_length = GetLengthSid(sid);
  if (sid_length == 0) {
    SetLastError(err::kInvalidSid);
    return kFalse;
  }
  ACL header = ReadAcl(acl);
  // A 12-byte SID makes a 20-byte ACE, which moves the end of an empty ACL from 8 to 28.
  const size_t ace_size = kAceHeaderAndMaskSize + sid_length;
  // An exact fit is allowed. Passing this check also bounds ace_size by the 16-bit AclSize, so the
  // cast to WORD below loses nothing, and the count cannot wrap to 0.
  if (used + ace_size > header.AclSize || header.AceCount == 0xFFFF) {
    SetLastError(kErrorAllottedSpaceExceeded);
    return kFalse;
  }
  BYTE* at = reinterpret_cast<BYTE*>(acl) + used;
  const ACE_HEADER ace{type, static_cast<BYTE>(flags), static_cast<WORD>(ace_size)};
  std::memcpy(at, &ace, sizeof ace);
  std::memcpy(at + sizeof ace, &mask, sizeof mask);
  std::memcpy(at + kAceHeaderAndMaskSize, sid, sid_length);
  ++header.AceCount;
  // The ACL's revision is only raised: adding with revision 4 turns a revision 2 list into 4,
  // while adding with 2 leaves a revision 4 list alone.
  if (revision > header.AclRevision) header.AclRevision = static_cast<BYTE>(revision);
  // The header goes back last, as the new count is what makes the appended bytes part of the list.
  std::memcpy(acl, &header, sizeof header);
  return kTrue;
}

}  // namespace

HLOCAL LocalAlloc(DWORD flags, size_t bytes) noexcept {
  if (FailOnDemand("LocalAlloc")) return nullptr;
  // A request for 0 bytes still allocates one, so that null can only mean failure.
  void* block = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) SetLastError(err::kNotEnoughMemory);
  return block;
}

// The block goes to free, so it must come from LocalAlloc or be null.
HLOCAL LocalFree(HLOCAL block) noexcept {
  std::free(block);
  return nullptr;
}

BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision) noexcept {
  if (FailOnDemand("InitializeAcl")) return kFalse;
  // AclSize is a 16-bit field, so a longer length could not be stored.
  if (acl == nullptr || revision < ACL_REVISION || revision > ACL_REVISION_DS || length > 0xFFFF) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  if (length < sizeof(ACL)) {
    SetLastError(err::kInsufficientBuffer);
    return kFalse;
  }
  // Only the header is written; the bytes behind it keep their contents until ACEs are added.
  const ACL header{static_cast<BYTE>(revision), 0, static_cast<WORD>(length), 0, 0};
  std::memcpy(acl, &header, sizeof header);
  return kTrue;
}

BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid) noexcept {
  if (FailOnDemand("AddAccessAllowedAce")) return kFalse;
  // No ACE flags are passed, so the entry is not inheritable; the Ex form takes them from the
  // caller.
  return AddAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid);
}

BOOL AddAccessAllowedAceEx(ACL* acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) noexcept {
  if (FailOnDemand("AddAccessAllowedAceEx")) return kFalse;
  return AddAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}

BOOL AddAccessDeniedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid) noexcept {
  if (FailOnDemand("AddAccessDeniedAce")) return kFalse;
  return AddAce(acl, revision, ACCESS_DENIED_ACE_TYPE, 0, mask, sid);
}

BOOL AddMandatoryAce(ACL* acl, DWORD revision, DWORD flags, DWORD policy, PSID label_sid) noexcept {
  if (FailOnDemand("AddMandatoryAce")) return kFalse;
  const BYTE* sid = static_cast<const BYTE*>(label_sid);
  // The SID's length is tested first, so its bytes are read only when it is valid. Bytes 2 to 7
  // hold the identifier authority, most significant byte first, so five zeros and the label value
  // are the one match.
  const bool is_label = GetLengthSid(label_sid) != 0 && sid[2] == 0 && sid[3] == 0 && sid[4] == 0 && sid[5] == 0 &&
                        sid[6] == 0 && sid[7] == SECURITY_MANDATORY_LABEL_AUTHORITY;
  if (!is_label) {
    SetLastError(err::kInvalidSid);
    return kFalse;
  }
  return AddAce(acl, revision, SYSTEM_MANDATORY_LABEL_ACE_TYPE, flags, policy, label_sid);
}

BOOL IsValidAcl(const ACL* acl) noexcept {
  if (FailOnDemand("IsValidAcl")) return kFalse;
  // A null or malformed ACL simply gives kFalse; no last error is set here.
  return acl != nullptr && UsedSize(acl) != 0 ? kTrue : kFalse;
}

BOOL GetAce(const ACL* acl, DWORD index, void** ace) noexcept {
  if (acl == nullptr || ace == nullptr || UsedSize(acl) == 0 || index >= ReadAcl(acl).AceCount) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  const BYTE* at = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL);
  // ACEs vary in size, so the walk goes from one to the next. UsedSize has checked every size,
  // which keeps it inside the ACL. The result points into the caller's ACL rather than to a copy
  // and may be unaligned.
  for (DWORD i = 0; i < index; ++i) at += ReadAce(at).AceSize;
  *ace = const_cast<BYTE*>(at);
  return kTrue;
}

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision) noexcept {
  if (FailOnDemand("InitializeSecurityDescriptor")) return kFalse;
  if (descriptor == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(kErrorUnknownRevision);
    return kFalse;
  }
  *descriptor = SECURITY_DESCRIPTOR{static_cast<BYTE>(revision), 0, 0, nullptr, nullptr, nullptr, nullptr};
  return kTrue;
}

namespace {

// Shared by the DACL and SACL setters, which differ only in their control bits and in the member
// to set. The list is stored by pointer, not copied.
BOOL SetList(SECURITY_DESCRIPTOR* descriptor, BOOL present, ACL* list, BOOL defaulted, WORD present_bit,
             WORD defaulted_bit, ACL* SECURITY_DESCRIPTOR::*member) {
  if (descriptor == nullptr || descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(kErrorInvalidSecurityDescriptor);
    return kFalse;
  }
  // Both bits are cleared first so that nothing is left from an earlier call. A DACL set as
  // present and defaulted gives 0x4 | 0x8 = 0xC; setting it again as not present brings those bits
  // back to 0.
  WORD control = static_cast<WORD>(descriptor->Control & ~(present_bit | defaulted_bit));
  if (present != kFalse) {
    control = static_cast<WORD>(control | present_bit);
    if (defaulted != kFalse) control = static_cast<WORD>(control | defaulted_bit);
    // A null list with the present bit set is kept as such; Windows tells a null DACL from an
    // absent one by that bit.
    descriptor->*member = list;
  } else {
    descriptor->*member = nullptr;
  }
  descriptor->Control = control;
  return kTrue;
}

}  // namespace

BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL present, ACL* dacl, BOOL defaulted) noexcept {
  if (FailOnDemand("SetSecurityDescriptorDacl")) return kFalse;
  return SetList(descriptor, present, dacl, defaulted, SE_DACL_PRESENT, SE_DACL_DEFAULTED, &SECURITY_DESCRIPTOR::Dacl);
}

BOOL SetSecurityDescriptorSacl(SECURITY_DESCRIPTOR* descriptor, BOOL present, ACL* sacl, BOOL defaulted) noexcept {
  if (FailOnDemand("SetSecurityDescriptorSacl")) return kFalse;
  return SetList(descriptor, present, sacl, defaulted, SE_SACL_PRESENT, SE_SACL_DEFAULTED, &SECURITY_DESCRIPTOR::Sacl);
}

}  // namespace win32
