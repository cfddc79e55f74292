#include "win32/security/sid.h"

#include <cstdlib>
#include <cstring>

#include "win32/security/acl.h"
#include "win32/system/call_faults.h"
#include "win32/system/hex_text.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// SIDs are read byte by byte: a SID inside a record need not be aligned.
const BYTE* AsSid(PSID sid) { return static_cast<const BYTE*>(sid); }

BYTE RevisionOf(const BYTE* sid) { return sid[offsetof(SID, Revision)]; }
BYTE CountOf(const BYTE* sid) { return sid[offsetof(SID, SubAuthorityCount)]; }

uint64_t AuthorityOf(const BYTE* sid) {
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | sid[offsetof(SID, IdentifierAuthority) + i];
  return value;
}

DWORD SubAuthorityAt(const BYTE* sid, size_t index) {
  DWORD value;
  std::memcpy(&value, reinterpret_cast<const BYTE*>(sid) + kSidHeaderSize + index * sizeof(DWORD), sizeof value);
  return value;
}

// Writes a SID of `subs` into `out`, which holds GetSidLengthRequired bytes.
void WriteSid(void* out, uint64_t authority, const DWORD* subs, size_t count) {
  BYTE* bytes = static_cast<BYTE*>(out);
  bytes[0] = SID_REVISION;
  bytes[1] = static_cast<BYTE>(count);
  for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
  if (count != 0) std::memcpy(bytes + kSidHeaderSize, subs, count * sizeof(DWORD));
}

bool IsAccountDomainSid(const BYTE* sid) {
  return CountOf(sid) == 4 && AuthorityOf(sid) == SECURITY_NT_AUTHORITY && SubAuthorityAt(sid, 0) == 21;
}

}  // namespace

BOOL IsValidSid(PSID sid) noexcept {
  if (FailOnDemand("IsValidSid")) return kFalse;
  if (sid == nullptr) return kFalse;
  const BYTE* s = AsSid(sid);
  return RevisionOf(s) == SID_REVISION && CountOf(s) <= SID_MAX_SUB_AUTHORITIES ? kTrue : kFalse;
}

DWORD GetSidLengthRequired(BYTE sub_authority_count) noexcept {
  return static_cast<DWORD>(kSidHeaderSize + sizeof(DWORD) * sub_authority_count);
}

DWORD GetLengthSid(PSID sid) noexcept {
  if (sid == nullptr) return 0;
  const BYTE* s = AsSid(sid);
  if (RevisionOf(s) != SID_REVISION || CountOf(s) > SID_MAX_SUB_AUTHORITIES) return 0;
  return GetSidLengthRequired(CountOf(s));
}

BOOL EqualSid(PSID a, PSID b) noexcept {
  if (FailOnDemand("EqualSid")) return kFalse;
  const DWORD na = GetLengthSid(a);
  const DWORD nb = GetLengthSid(b);
  if (na == 0 || nb == 0) {
    SetLastError(identity_errors::kInvalidSid);
    return kFalse;
  }
  SetLastError(kErrorSuccess);
  return na == nb && std::memcmp(a, b, na) == 0 ? kTrue : kFalse;
}

BOOL CopySid(DWORD destination_length, PSID destination, PSID source) noexcept {
  if (FailOnDemand("CopySid")) return kFalse;
  const DWORD n = GetLengthSid(source);
  if (n == 0) {
    SetLastError(identity_errors::kInvalidSid);
    return kFalse;
  }
  if (destination == nullptr || destination_length < n) {
    SetLastError(identity_errors::kInsufficientBuffer);
    return kFalse;
  }
  std::memmove(destination, source, n);
  return kTrue;
}

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) noexcept {
  if (FailOnDemand("AllocateAndInitializeSid")) return kFalse;
  if (authority == nullptr || sid == nullptr || count > 8) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  void* block = std::malloc(GetSidLengthRequired(count));
  if (block == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
  uint64_t value = 0;
  for (BYTE b : authority->Value) value = (value << 8) | b;
  WriteSid(block, value, subs, count);
  *sid = block;
  return kTrue;
}

void* FreeSid(PSID sid) noexcept {
  std::free(sid);
  return nullptr;
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size) noexcept {
  if (FailOnDemand("CreateWellKnownSid")) return kFalse;
  if (size == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  SidBytes made;
  try {
    switch (type) {
      case WinWorldSid: made = MakeSid(SECURITY_WORLD_SID_AUTHORITY, {0}); break;
      case WinAuthenticatedUserSid: made = MakeSid(SECURITY_NT_AUTHORITY, {11}); break;
      case WinLocalSystemSid: made = MakeSid(SECURITY_NT_AUTHORITY, {18}); break;
      case WinLocalServiceSid: made = MakeSid(SECURITY_NT_AUTHORITY, {19}); break;
      case WinNetworkServiceSid: made = MakeSid(SECURITY_NT_AUTHORITY, {20}); break;
      case WinBuiltinAdministratorsSid: made = MakeSid(SECURITY_NT_AUTHORITY, {32, 544}); break;
      case WinBuiltinUsersSid: made = MakeSid(SECURITY_NT_AUTHORITY, {32, 545}); break;
      case WinBuiltinGuestsSid: made = MakeSid(SECURITY_NT_AUTHORITY, {32, 546}); break;
      case WinLowLabelSid: made = MakeSid(SECURITY_MANDATORY_LABEL_AUTHORITY, {4096}); break;
      case WinAccountAdministratorSid:
      case WinAccountGuestSid: {
        if (!IsValidSid(domain) || !IsAccountDomainSid(AsSid(domain))) {
          SetLastError(kErrorInvalidParameter);
          return kFalse;
        }
        const BYTE* d = AsSid(domain);
        made = MakeSid(SECURITY_NT_AUTHORITY, {21, SubAuthorityAt(d, 1), SubAuthorityAt(d, 2), SubAuthorityAt(d, 3),
                                               type == WinAccountAdministratorSid ? 500u : 501u});
        break;
      }
      default:
        SetLastError(kErrorInvalidParameter);
        return kFalse;
    }
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
  const DWORD needed = static_cast<DWORD>(made.size());
  if (sid == nullptr || *size < needed) {
    *size = needed;
    SetLastError(identity_errors::kInsufficientBuffer);
    return kFalse;
  }
  std::memcpy(sid, made.data(), needed);
  *size = needed;
  return kTrue;
}

BOOL ConvertStringSidToSidW(const char16_t* text, PSID* sid) noexcept {
  if (FailOnDemand("ConvertStringSidToSidW")) return kFalse;
  if (text == nullptr || sid == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *sid = nullptr;
  auto invalid = [] {
    SetLastError(identity_errors::kInvalidSid);
    return kFalse;
  };
  // Parses one number at *p: decimal, or (when allowed) 0x and hex digits,
  // no more than `max`.
  auto number = [](const char16_t*& p, uint64_t max, bool hex_allowed, uint64_t* value) {
    int base = 10;
    if (hex_allowed && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
      base = 16;
      p += 2;
    }
    uint64_t v = 0;
    const char16_t* start = p;
    for (;; ++p) {
      const int digit = text::HexDigitValue(*p);
      if (digit < 0 || digit >= base) break;
      v = v * base + static_cast<uint64_t>(digit);
      if (v > max) return false;
    }
    *value = v;
    return p != start;
  };
  const char16_t* p = text;
  if ((p[0] != u'S' && p[0] != u's') || p[1] != u'-') return invalid();
  p += 2;
  uint64_t revision = 0;
  if (!number(p, 0xFF, false, &revision) || revision != SID_REVISION || *p != u'-') return invalid();
  ++p;
  uint64_t authority = 0;
  if (!number(p, 0xFFFFFFFFFFFFull, true, &authority)) return invalid();
  DWORD subs[SID_MAX_SUB_AUTHORITIES];
  size_t count = 0;
  while (*p == u'-') {
    ++p;
    uint64_t value = 0;
    if (count == SID_MAX_SUB_AUTHORITIES || !number(p, 0xFFFFFFFFull, false, &value)) return invalid();
    subs[count++] = static_cast<DWORD>(value);
  }
  if (*p != u'\0') return invalid();
  const DWORD size = GetSidLengthRequired(static_cast<BYTE>(count));
  void* made = LocalAlloc(LMEM_ZEROINIT, size);
  if (made == nullptr) return kFalse;
  WriteSid(made, authority, subs, count);
  *sid = made;
  return kTrue;
}

SidBytes MakeSid(uint64_t authority, std::initializer_list<DWORD> sub_authorities) {
  return MakeSid(authority, std::vector<DWORD>(sub_authorities));
}

SidBytes MakeSid(uint64_t authority, const std::vector<DWORD>& sub_authorities) {
  const size_t count = sub_authorities.size() > SID_MAX_SUB_AUTHORITIES ? SID_MAX_SUB_AUTHORITIES
                                                                        : sub_authorities.size();
  SidBytes sid(GetSidLengthRequired(static_cast<BYTE>(count)));
  WriteSid(sid.data(), authority, sub_authorities.data(), count);
  return sid;
}

bool IsValidSidBuffer(const void* bytes, size_t size) noexcept {
  if (bytes == nullptr || size < kSidHeaderSize) return false;
  const BYTE* b = static_cast<const BYTE*>(bytes);
  if (b[0] != SID_REVISION || b[1] > SID_MAX_SUB_AUTHORITIES) return false;
  return size == GetSidLengthRequired(b[1]);
}

std::string SidToString(PSID sid) {
  if (GetLengthSid(sid) == 0) return "(invalid)";
  const BYTE* s = AsSid(sid);
  std::string text = "S-1-";
  text += std::to_string(AuthorityOf(s));
  for (size_t i = 0; i < CountOf(s); ++i) {
    text += '-';
    text += std::to_string(SubAuthorityAt(s, i));
  }
  return text;
}

}  // namespace win32
