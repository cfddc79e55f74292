// Windows helpers of the platform utilities: security attributes with a low
// integrity label for named objects that lower-integrity processes open, a
// privilege of the process token, module versions, and two system probes.
//
// Threading: every function may run on any thread; none keeps state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/security/acl.h"
#include "win32/system/types.h"

namespace win32_utils {

// What the create functions of Windows take as security attributes: the
// record and the absolute descriptor it points to, whose lists live in the
// holder's own vectors. Pass &attributes; the holder must outlive the call
// and stays where it was made.
struct SecurityAttributesHolder {
  SecurityAttributesHolder() = default;
  SecurityAttributesHolder(const SecurityAttributesHolder&) = delete;
  SecurityAttributesHolder& operator=(const SecurityAttributesHolder&) = delete;

  std::vector<uint8_t> dacl;
  std::vector<uint8_t> sacl;  // the low label; empty when there is none
  win32::SECURITY_ATTRIBUTES attributes{};
  win32::SECURITY_DESCRIPTOR descriptor{};
};
using SecurityAttributesPtr = std::unique_ptr<SecurityAttributesHolder>;

// A copy of `dacl` in a descriptor labelled low integrity (S-1-16-4096) when
// "AddMandatoryAce" is found in advapi32 and the label can be made, else with
// the DACL only. Null for a missing or invalid DACL or when the descriptor
// cannot be made.
SecurityAttributesPtr MakeLowIntegritySecurityAttributes(const win32::ACL* dacl) noexcept;
// The same over a DACL granting Everyone `access_mask`; null on failure.
SecurityAttributesPtr MakeEveryoneSecurityAttributes(uint32_t access_mask) noexcept;

// Enables the privilege in the process token: 0 also when the token lacks it;
// a failed step's mapped Win32 error. The token is always closed.
oru::result_t EnablePrivilege(const char16_t* name) noexcept;

// The fixed file or product version of the file's version resource, most
// significant part in the top 16 bits; *version is 0 on failure, which is
// the failed call's mapped Win32 error.
oru::result_t GetFileVersion(const char16_t* path, uint64_t* version) noexcept;
oru::result_t GetProductVersion(const char16_t* path, uint64_t* version) noexcept;
// "1.2.3.4".
oru::string16_t FormatVersion(uint64_t version);

// Whether user-mode code integrity is on; traced at 700 through the module
// tracer. False when it cannot be asked.
bool IsDeviceGuardEnabled() noexcept;
// Whether an installation waits for a reboot: the installer's event
// "\BaseNamedObjects\MorvaneInstallRebootEvent" exists.
bool IsInstallRebootPending() noexcept;

// The Windows directory into `out` (exactly the directory), the buffer
// grown to what Windows asks, five tries at most. Throws
// oru::CheckResultFailedException with the failure's code.
void QueryWindowsDirectory(oru::string16_t& out);
// The same as a new string.
oru::string16_t GetWindowsDirectory();
// The folder Windows keeps the previous installation in after a refresh:
// the Windows directory followed directly by ".old" (C:\Windows.old).
oru::string16_t GetWindowsOldPath();

// The shell's special folder `csidl` (SHGetFolderPathW, no user token).
// Throws oru::CheckResultFailedException with the shell's answer.
oru::string16_t GetFolderPath(int csidl);

}  // namespace win32_utils
