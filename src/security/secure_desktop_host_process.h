// The host program of secure-desktop confirmations: where it lies (the
// service's own folder, the name the product extension gives), how it starts
// (in the user's session on the interactive desktop, suspended until the
// product knows its pid, without child processes where Windows offers that)
// and how it ends (10 s to exit, then terminated). Failures throw.
//
// Threading: stateless; run outside the sessions manager's lock, while the
// caller's impersonation is reverted.
#pragma once

#include <cstdint>
#include <functional>

#include "platform_utils/user_token.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/service_locator.h"
#include "win32/system/types.h"

namespace halcor_common::secure_desktop {

struct HostProgram {
  oru::string16_t path;
  oru::string16_t command_line;  // the quoted path and " -securedesktop"
};

// Throws the folder's failure, oru::GetInterfaceException without the
// product extension, or the extension's failure.
HostProgram LocateHostProgram(oru::IServiceLocator* locator);

// Starts the host with a token for the session of `context` (the user's
// token the caller's scope kept) and hands out its process handle.
// `on_created` learns the pid before the host runs.
win32::HANDLE CreateHostProcess(oru::ITracer* tracer, oru::IServiceLocator* locator, const HostProgram& program,
                                const win32::UserToken& context, const std::function<void(uint32_t)>& on_created);

// Waits up to 10 s for the host to exit, then terminates it (0xFFFFFFFF);
// without `grace`, terminates it at once. The handle stays open.
void CloseHostProcess(oru::ITracer* tracer, win32::HANDLE process, bool grace = true);

}  // namespace halcor_common::secure_desktop
