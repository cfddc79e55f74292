/*
 * Lists the sessions of the identity model as Terminal Services records and maps a process id to
 * the session of its token. Both lookups try the failure seam first, then check their arguments,
 * and turn exceptions into a false return with a last error, because they are noexcept.
 */
#include "win32/processes/wts.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "win32/security/identity_errors.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {

namespace {

// Session 0 runs the services; a user's session shows on the console.
const char* StationName(DWORD session) noexcept { return session == 0 ? "Services" : "Console"; }

}  // namespace

BOOL WTSEnumerateSessionsA(HANDLE server, DWORD reserved, DWORD version, WTS_SESSION_INFOA** info,
                           DWORD* count) noexcept {
  if (FailOnDemand("WTSEnumerateSessionsA")) return kFalse;
  if (server != WTS_CURRENT_SERVER_HANDLE || reserved != 0 || version != 1 || info == nullptr || count == nullptr) {
    SetLastError(identity_errors::kInvalidParameter);
    return kFalse;
  }
  try {
    const std::vector<detail::SessionState> sessions = detail::SessionStates();
    // The records, then the station names, in one block.
    size_t names = 0;
    for (const detail::SessionState& s : sessions) names += std::strlen(StationName(s.id)) + 1;
    // Records come first so that they sit at malloc's alignment; the names after them are plain
    // chars and need none. With sessions 0 and 1 the names take 9 + 8 = 17 bytes, terminators
    // included.
    const size_t records = sessions.size() * sizeof(WTS_SESSION_INFOA);
    // The extra byte keeps the request above zero when there are no sessions: malloc(0) may answer
    // null, which the next line would take for lack of memory.
    auto* block = static_cast<unsigned char*>(std::malloc(records + names + 1));
    if (block == nullptr) throw std::bad_alloc();
    auto* out = reinterpret_cast<WTS_SESSION_INFOA*>(block);
    char* name_at = reinterpret_cast<char*>(block + records);
    for (size_t i = 0; i < sessions.size(); ++i) {
      const char* name = StationName(sessions[i].id);
      const size_t length = std::strlen(name) + 1;
      std::memcpy(name_at, name, length);
      out[i].SessionId = sessions[i].id;
      // Points into the same block, so one free releases records and names together.
      out[i].pWinStationName = name_at;
      out[i].State = static_cast<WTS_CONNECTSTATE_CLASS>(sessions[i].state);
      name_at += length;
    }
    *info = out;
    *count = static_cast<DWORD>(sessions.size());
    return kTrue;
  } catch (...) {
    SetLastError(identity_errors::kNotEnoughMemory);
    return kFalse;
  }
}

void WTSFreeMemory(void* memory) noexcept { std::free(memory); }

BOOL ProcessIdToSessionId(DWORD pid, DWORD* session) noexcept {
  if (FailOnDemand("ProcessIdToSessionId")) return kFalse;
  try {
    // A null session skips the lookup and leaves entry null, so it fails like an unknown process.
    std::shared_ptr<const detail::ProcessEntry> entry = session != nullptr ? detail::FindProcess(pid) : nullptr;
    if (entry == nullptr) {
      SetLastError(identity_errors::kInvalidParameter);
      return kFalse;
    }
    *session = entry->token->session_id;
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

}  // namespace win32
