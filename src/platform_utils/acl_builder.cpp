#include "platform_utils/acl_builder.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "platform_utils/check_messages.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/security/identity_errors.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/system/last_error.h"

namespace acl_builder {
namespace {

constexpr const char* kSource = "include/zad_platform/common/acl_builder";
constexpr uint32_t kLastPrincipal = 8;
constexpr int kLookupAttempts = 5;
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);

// Indexed by principal; the rows of the two account SIDs are not used.
constexpr uint8_t kWellKnownSids[][16] = {
    {},
    {},
    {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},                       // S-1-1-0
    {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0},   // S-1-5-32-544
    {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 0x02, 0, 0},   // S-1-5-32-545
    {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x22, 0x02, 0, 0},   // S-1-5-32-546
    {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0},                      // S-1-5-18
    {1, 1, 0, 0, 0, 0, 0, 5, 19, 0, 0, 0},                      // S-1-5-19
    {1, 1, 0, 0, 0, 0, 0, 5, 20, 0, 0, 0},                      // S-1-5-20
};

void Assign(SidBuffer& to, const uint8_t* bytes, size_t n) {
  to.clear();
  to.append(bytes, bytes + n);
}

// The lookup of the account domain behind the computer name.
oru::result_t LookUpComputerAccountSid(SidBuffer& out) {
  char16_t computer[16];
  win32::DWORD computer_size = 16;
  if (!win32::GetComputerNameW(computer, &computer_size)) return oru::windows::ResultFromLastError();
  std::vector<char16_t> domain(16);
  for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
    uint8_t sid[win32::SECURITY_MAX_SID_SIZE];
    win32::DWORD sid_size = sizeof sid;
    win32::DWORD domain_size = static_cast<win32::DWORD>(domain.size());
    win32::SID_NAME_USE use{};
    if (win32::LookupAccountNameW(nullptr, computer, sid, &sid_size, domain.data(), &domain_size, &use)) {
      Assign(out, sid, win32::GetLengthSid(sid));
      return oru::sOk;
    }
    const win32::DWORD error = win32::GetLastError();
    if (error != win32::identity_errors::kInsufficientBuffer) return oru::windows::ResultFromWin32Error(error);
    domain.resize(domain_size > domain.size() ? domain_size : domain.size());
  }
  return kOperationCancelled;
}

// A failed look-up is not kept, so the fill is a flag under a lock rather
// than a call_once, whose retry after a throwing fill may hang.
struct ComputerSidCache {
  std::mutex lock;
  bool filled = false;  // under lock; sid is complete once it is set
  SidBuffer sid;
};

std::atomic<ComputerSidCache*>& CacheSlot() {
  static std::atomic<ComputerSidCache*> slot{new ComputerSidCache};
  return slot;
}

}  // namespace

oru::result_t GetComputerAccountSid(SidBuffer& sid) noexcept {
  ComputerSidCache& cache = *CacheSlot().load(std::memory_order_acquire);
  try {
    // Held across the look-up, so that racing first callers look up once.
    std::lock_guard lock(cache.lock);
    if (!cache.filled) {
      SidBuffer found;
      const oru::result_t rc = LookUpComputerAccountSid(found);
      if (rc < 0) return rc;
      cache.sid = std::move(found);
      cache.filled = true;
    }
    Assign(sid, cache.sid.data(), cache.sid.size());
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t GetWellKnownPrincipalId(uint32_t principal, SidBuffer& sid) noexcept {
  try {
    sid.clear();
    if (principal > kLastPrincipal) return oru::eInvalidArgument;
    if (principal >= static_cast<uint32_t>(wellknown_principals::Everyone)) {
      win32::PSID source = const_cast<uint8_t*>(kWellKnownSids[principal]);
      const win32::DWORD length = win32::GetLengthSid(source);
      sid.resize(length);
      if (!win32::CopySid(length, sid.data(), source)) {
        const oru::result_t rc = oru::windows::ResultFromLastError();
        sid.clear();
        return rc;
      }
      return oru::sOk;
    }
    SidBuffer domain;
    const oru::result_t rc = GetComputerAccountSid(domain);
    if (rc < 0) return rc;
    uint8_t made[win32::SECURITY_MAX_SID_SIZE];
    win32::DWORD size = sizeof made;
    const auto type = principal == static_cast<uint32_t>(wellknown_principals::LocalAdministrator)
                          ? win32::WinAccountAdministratorSid
                          : win32::WinAccountGuestSid;
    if (!win32::CreateWellKnownSid(type, domain.data(), made, &size)) return oru::windows::ResultFromLastError();
    Assign(sid, made, size);
    return oru::sOk;
  } catch (...) {
    sid.clear();
    return oru::eOutOfMemory;
  }
}

oru::result_t GetWellKnownPrincipalId(wellknown_principals principal, SidBuffer& sid) noexcept {
  return GetWellKnownPrincipalId(static_cast<uint32_t>(principal), sid);
}

void AclBuilder::AddAccessAllowed(wellknown_principals principal, uint32_t access_mask) {
  SidBuffer sid;
  const oru::result_t rc = GetWellKnownPrincipalId(principal, sid);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, 28, rc);
  m_entries.emplace_back(std::move(sid), access_mask);
}

DaclHolder AclBuilder::Build() const {
  size_t size = sizeof(win32::ACL);
  for (const auto& [sid, mask] : m_entries) size += win32::kAceHeaderAndMaskSize + sid.size();
  size = (size + 3) & ~size_t{3};
  DaclHolder acl(static_cast<win32::ACL*>(win32::LocalAlloc(win32::LMEM_ZEROINIT, size)));
  if (acl == nullptr) throw oru::CheckFailedException(kSource, 40);
  if (!win32::InitializeAcl(acl.get(), static_cast<win32::DWORD>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size),
                            win32::ACL_REVISION)) {
    const win32::DWORD error = win32::GetLastError();
    throw platform_utils::detail::CheckResultFailedWithMessage(kSource, 46, oru::windows::ResultFromWin32Error(error),
                                                               u"Last Error: ", error);
  }
  for (const auto& [sid, mask] : m_entries) {
    if (!win32::AddAccessAllowedAceEx(acl.get(), win32::ACL_REVISION,
                                      win32::OBJECT_INHERIT_ACE | win32::CONTAINER_INHERIT_ACE, mask,
                                      const_cast<uint8_t*>(sid.data()))) {
      const win32::DWORD error = win32::GetLastError();
      throw platform_utils::detail::CheckResultFailedWithMessage(
          kSource, 61, oru::windows::ResultFromWin32Error(error), u", winErr = ", error);
    }
  }
  return acl;
}

namespace detail {
void ResetComputerAccountSidCacheForTesting() noexcept {
  ComputerSidCache* fresh = new (std::nothrow) ComputerSidCache;
  if (fresh == nullptr) return;
  delete CacheSlot().exchange(fresh);
}
}  // namespace detail

}  // namespace acl_builder
