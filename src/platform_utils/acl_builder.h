// Well-known principals and the access-control lists built from them, for
// the named kernel objects the product shares with its other processes.
//
// Threading: the functions may run on any thread; the computer account's SID
// is looked up once per process, however many threads ask first. An
// AclBuilder is not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/iobject.h"
#include "runtime/vector.h"
#include "win32/security/acl.h"

namespace acl_builder {

enum class wellknown_principals : uint32_t {
  LocalAdministrator = 0,  // the Administrator account of this computer
  LocalGuest = 1,          // its Guest account
  Everyone = 2,            // S-1-1-0
  Administrators = 3,      // S-1-5-32-544
  Users = 4,               // S-1-5-32-545
  Guests = 5,              // S-1-5-32-546
  LocalSystem = 6,         // S-1-5-18
  LocalService = 7,        // S-1-5-19
  NetworkService = 8,      // S-1-5-20
};

// A binary SID.
using SidBuffer = oru::vector_t<uint8_t>;

// The principal's SID into `sid` (emptied first): 0; 0x80000046 for a value
// above 8; a failed Windows call's mapped error; 0x80000041 for memory.
oru::result_t GetWellKnownPrincipalId(wellknown_principals principal, SidBuffer& sid) noexcept;
oru::result_t GetWellKnownPrincipalId(uint32_t principal, SidBuffer& sid) noexcept;

// The account domain SID of this computer (LookupAccountNameW of the
// computer name), looked up on first success and kept; a failed lookup is
// retried by the next caller. 0x80000051 when the lookup keeps asking for a
// larger buffer.
oru::result_t GetComputerAccountSid(SidBuffer& sid) noexcept;

// An ACL from LocalAlloc, freed with LocalFree.
struct LocalFreeDeleter {
  void operator()(win32::ACL* acl) const noexcept { win32::LocalFree(acl); }
};
using DaclHolder = std::unique_ptr<win32::ACL, LocalFreeDeleter>;

// An ordered list of (principal SID, access mask) made into a DACL of
// inheritable allow entries.
class AclBuilder {
 public:
  // Throws oru::CheckResultFailedException when the SID cannot be had.
  void AddAccessAllowed(wellknown_principals principal, uint32_t access_mask);
  // Throws oru::CheckFailedException without memory and
  // oru::CheckResultFailedException when Windows refuses the list.
  DaclHolder Build() const;

 private:
  std::vector<std::pair<SidBuffer, uint32_t>> m_entries;
};

namespace detail {
// Forgets the kept computer account SID. Tests only, while no other thread
// asks for it.
void ResetComputerAccountSidCacheForTesting() noexcept;
}  // namespace detail

}  // namespace acl_builder
