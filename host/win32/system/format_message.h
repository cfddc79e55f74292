// FormatMessageW for the system's own texts: the English descriptions of the
// Win32 errors the library meets, each ending in ".\r\n" as Windows writes
// them. An HRESULT of the Win32 facility (0x8007xxxx) is described as its
// error; NTSTATUS values and unknown codes have no text here.
//
// Threading: thread-safe. Can be made to fail on demand (call_faults.h) as
// "FormatMessageW".
#pragma once

#include <string>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

inline constexpr DWORD kLanguageEnglishUs = 0x409;

inline constexpr DWORD kErrorMessageNotFound = 317;     // ERROR_MR_MID_NOT_FOUND
inline constexpr DWORD kErrorLanguageNotFound = 15100;  // ERROR_RESOURCE_LANG_NOT_FOUND

// Only FORMAT_MESSAGE_FROM_SYSTEM texts (other sources: 87), in the neutral
// language (0) or 0x409 (others: 15100); `arguments` is ignored, as the texts
// have no inserts. With FORMAT_MESSAGE_ALLOCATE_BUFFER `buffer` is taken as a
// char16_t** that receives a LocalAlloc block (acl.h) the caller frees with
// LocalFree; otherwise the text goes into `buffer` of `size` characters (122
// when it does not fit with its terminator). Answers the characters written
// without the terminator, or 0 with the last error set (317 for a code
// without a text).
DWORD FormatMessageW(DWORD flags, const void* source, DWORD message_id, DWORD language_id, char16_t* buffer, DWORD size,
                     void* arguments) noexcept;

// Test seam: while it lives, `message_id` reads as `text` (which should end
// as the system's texts do).
class ScopedSystemMessage {
 public:
  ScopedSystemMessage(DWORD message_id, std::u16string text);
  ~ScopedSystemMessage();
  ScopedSystemMessage(const ScopedSystemMessage&) = delete;
  ScopedSystemMessage& operator=(const ScopedSystemMessage&) = delete;

 private:
  DWORD m_id;
};

}  // namespace win32

#pragma GCC visibility pop
