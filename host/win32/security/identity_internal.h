// Internal to the layer: the kernel objects behind token, process and
// profile handles, and the model's tables, shared by the identity files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win32/processes/handles.h"
#include "win32/security/identity_model.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32::detail {

// A token: its identity, of which only the privileges' attributes change
// (under `mutex`). Handles of one token share it.
struct TokenState {
  explicit TokenState(Identity id, LUID logon) : identity(std::move(id)), authentication_id(logon) {}
  // A new token with a copy of the identity as it is now.
  std::shared_ptr<TokenState> Duplicate() const;
  Identity Snapshot() const;

  mutable std::mutex mutex;
  Identity identity;
  LUID authentication_id;
  // The Windows session the token belongs to: a session user's token carries
  // its session, every other token 0. Set when the token is made.
  DWORD session_id = 0;
};

// Not waitable: a wait fails with error 6, as for any object that is no
// synchronisation object.
class NonWaitableObject : public KernelObject {
 public:
  DWORD Wait(DWORD) override;
};

class TokenObject final : public NonWaitableObject {
 public:
  TokenObject(std::shared_ptr<TokenState> state, DWORD access) : state(std::move(state)), access(access) {}
  // Logs "CloseHandle token" when the call log is active: the last reference
  // goes with the handle.
  ~TokenObject() override;

  const std::shared_ptr<TokenState> state;
  const DWORD access;
};

struct ProcessEntry {
  DWORD pid;
  std::shared_ptr<TokenState> token;
  std::u16string image_path;
};

class ProcessObject final : public NonWaitableObject {
 public:
  ProcessObject(std::shared_ptr<const ProcessEntry> entry, DWORD access) : entry(std::move(entry)), access(access) {}
  const std::shared_ptr<const ProcessEntry> entry;
  const DWORD access;
};

class ProfileObject final : public NonWaitableObject {
 public:
  explicit ProfileObject(std::u16string user) : user(std::move(user)) {}
  const std::u16string user;
};

// A token handle for `state` with `access`; null with the last error set.
HANDLE InsertToken(std::shared_ptr<TokenState> state, DWORD access) noexcept;
// The token behind `handle`, else null with error 6.
std::shared_ptr<TokenObject> ReferenceToken(HANDLE handle) noexcept;

std::shared_ptr<TokenState> NewToken(Identity identity);
std::shared_ptr<TokenState> ProcessToken();
// The calling thread's impersonation; null when it has none.
std::shared_ptr<TokenState> ThreadImpersonation() noexcept;
// Ends it, as RevertToSelf does, but never fails on demand (the layer's own
// clean-up of a pool thread).
void EndThreadImpersonation() noexcept;
// A waitable handle of the running process that CreateProcess* started
// under `pid`, signalled when it ends; null when there is none.
HANDLE OpenStartedProcess(DWORD pid);
// The current process (pid of GetCurrentProcessId) or one a test added.
std::shared_ptr<const ProcessEntry> FindProcess(DWORD pid);
// 0 and the session's user, or 2 (unknown session) / 1008 (no user).
DWORD FindSessionUser(DWORD session, Identity* user);
// The sessions with their connection states, in the order they were added.
struct SessionState {
  DWORD id;
  DWORD state;
};
std::vector<SessionState> SessionStates();

// The test accounts (logon.h).
struct Account {
  std::u16string user;
  std::u16string domain;  // empty: the local computer
  std::vector<uint8_t> salt;
  std::vector<uint8_t> digest;  // SHA-256 of salt and the password's UTF-16 bytes
  Identity identity;
};
void StoreAccount(Account account);
void ClearAccounts();
// A copy of every account, for the logon and the name lookups.
std::vector<Account> Accounts();

// Case-insensitive in ASCII, as account names compare.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) noexcept;
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace win32::detail

#pragma GCC visibility pop
