// Data protection (CryptProtectData, CryptUnprotectData) over a machine key
// of this layer: 32 random bytes in the file "dpapi.key" of the key folder
// (the host program's data folder), made once on first use (exclusively,
// mode 0600, owned by the service's user, synced to disk) and read only while
// it is a regular file of the service's user that nobody else may read or
// write. Any other file, or none that can be made, gives error 5 and is not
// used.
//
// A protected blob holds a version, the scope, a nonce and the AES-256-GCM
// ciphertext with its tag. Its key is derived (HKDF-SHA-256) from the machine
// key, the nonce, the scope (CRYPTPROTECT_LOCAL_MACHINE: the machine; else
// the calling thread's user SID, its impersonation included) and the
// entropy. A blob made with other entropy, for another user, or damaged gives
// error 13. Descriptions are not kept.
//
// Output buffers come from LocalAlloc (acl.h); the caller frees them with
// LocalFree. The machine key and derived keys are cleared after each call and
// never written anywhere else.
//
// Threading: every call is thread-safe. Both calls can be made to fail on
// demand (call_faults.h) under their names, and are recorded by the call log
// (call_log.h) with their sizes and flags, never their contents.
#pragma once

#include <string>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  void* hwndApp;
  const char16_t* szPrompt;
};

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
inline constexpr DWORD CRYPTPROTECT_AUDIT = 0x10;
inline constexpr DWORD CRYPTPROTECT_VERIFY_PROTECTION = 0x40;

inline constexpr DWORD kErrorInvalidData = 13;

inline constexpr const char* kDpapiKeyFileName = "dpapi.key";

// Unknown flags, a reserved value or a missing blob: 87. The prompt is
// accepted and not shown: this layer has no user interface.
BOOL CryptProtectData(DATA_BLOB* data_in, const char16_t* description, DATA_BLOB* entropy, void* reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* data_out) noexcept;
// *description, when asked for, is an empty LocalAlloc text.
BOOL CryptUnprotectData(DATA_BLOB* data_in, char16_t** description, DATA_BLOB* entropy, void* reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* data_out) noexcept;

// The folder that holds the machine key file (a Linux path); none (the
// default) makes both calls fail with error 5.
void SetDpapiKeyFolder(std::string folder);
std::string GetDpapiKeyFolder();

// Sets the folder for its lifetime, then puts the previous one back.
class ScopedDpapiKeyFolder {
 public:
  explicit ScopedDpapiKeyFolder(std::string folder);
  ~ScopedDpapiKeyFolder();
  ScopedDpapiKeyFolder(const ScopedDpapiKeyFolder&) = delete;
  ScopedDpapiKeyFolder& operator=(const ScopedDpapiKeyFolder&) = delete;

 private:
  std::string m_previous;
};

}  // namespace win32

#pragma GCC visibility pop
