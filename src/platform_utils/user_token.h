// The token holders of the Windows helpers: a token with the user profile
// loaded for it, the step back to the process identity for a scope, and the
// checked RevertToSelf.
//
// Threading: impersonation and the step back act on the calling thread; a
// ScopedRevertToSelf must end on the thread that made it. A UserToken is not
// synchronised.
#pragma once

#include "runtime/iobject.h"
#include "win32/system/types.h"

namespace win32 {

// A token handle and the profile loaded for it, both possibly empty. Going
// away unloads the profile (with its token) and then closes the token.
class UserToken {
 public:
  UserToken() noexcept = default;
  explicit UserToken(HANDLE token, HANDLE profile = nullptr) noexcept : m_token(token), m_profile(profile) {}
  ~UserToken() { Reset(); }
  UserToken(UserToken&& other) noexcept;
  // Releases what this holder held (profile unloaded, then token closed)
  // before taking over the source's token and profile.
  UserToken& operator=(UserToken&& other) noexcept;
  UserToken(const UserToken&) = delete;
  UserToken& operator=(const UserToken&) = delete;

  // The calling thread's token with duplicate, impersonate and query rights
  // (opened as self) in place of what was held: 0; 0x8000004C when the thread
  // does not impersonate; another failure's mapped Win32 error.
  oru::result_t OpenCurrentThreadToken() noexcept;
  // UnloadUserProfile of a held profile, which is then forgotten: 0 or the
  // mapped Win32 error; 0 without a profile.
  oru::result_t UnloadProfile() noexcept;
  // Releases what is held and takes `token` and `profile`.
  void Attach(HANDLE token, HANDLE profile = nullptr) noexcept;
  void SetProfile(HANDLE profile) noexcept { m_profile = profile; }
  // Unloads the profile, closes the token; the holder is empty after.
  void Reset() noexcept;

  HANDLE token() const noexcept { return m_token; }
  HANDLE profile() const noexcept { return m_profile; }
  explicit operator bool() const noexcept { return m_token != nullptr; }

 private:
  HANDLE m_token = nullptr;
  HANDLE m_profile = nullptr;
};

// RevertToSelf: 0 or the mapped Win32 error.
oru::result_t RevertToSelfChecked() noexcept;

// Steps the calling thread back to the process identity for a scope and
// impersonates the saved token again at its end. On a thread that does not
// impersonate (or whose token cannot be read or stepped back from) it does
// nothing at either end. Construction never throws. When impersonating
// again fails at the end, the thread would go on in the process identity,
// which no caller expects: that is traced at level 300 through the module
// tracer and the process ends.
class ScopedRevertToSelf {
 public:
  ScopedRevertToSelf() noexcept;
  ~ScopedRevertToSelf();
  ScopedRevertToSelf(const ScopedRevertToSelf&) = delete;
  ScopedRevertToSelf& operator=(const ScopedRevertToSelf&) = delete;

  // Whether the scope stepped back from an impersonation.
  bool reverted() const noexcept { return static_cast<bool>(m_token); }
  // The impersonation token kept for the scope (empty when not reverted):
  // whose identity the thread acted in.
  const UserToken& token() const noexcept { return m_token; }

 private:
  UserToken m_token;
};

}  // namespace win32
