// The factory of the remote clients of user-interface processes.
#pragma once

#include "runtime/ishutdown.h"


inline constexpr oru::clsid_t kRemoteClientFactoryClassId = 0xBDD5F0E1;


// The factory is asked for by the shutdown interface's id; its Shutdown ends
// the accepting of new sessions.
using IRemoteClientFactory = oru::IShutdown;
