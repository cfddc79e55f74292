// Which Windows session a call comes from: the session of the calling
// thread's impersonation token (a user interface's call is made while the
// thread impersonates the client), else of the process token.
//
// Threading: acts on the calling thread only; no shared state.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace ui_bridge {

inline constexpr const char* kCallerSessionSource = "zad_platform/src/bl_lib/logic/caller_session";

// The caller's session. Throws oru::CheckResultFailedException when a token
// cannot be opened or its session read.
uint32_t GetCallerSession();

// True with the session of the impersonated client in *session when the
// calling thread impersonates; false (nothing set) when it does not. Throws
// as GetCallerSession.
bool GetImpersonatedSession(uint32_t* session);

}  // namespace ui_bridge
