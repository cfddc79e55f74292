// Naming a process: the account that runs it and its image path.
//
// Threading: may run on any thread; no shared state.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/system/types.h"

namespace halcor_common::system_api_utils {

// "domain\name" of the account running process `pid` into `name`: 0, or
// the Win32 error of the failed step, traced at level 300 through `tracer`
// with `name` untouched; 31 when an exception ended the call.
uint32_t GetUserNameByPid(win32::DWORD pid, oru::string16_t& name, oru::ITracer* tracer) noexcept;

// The process's image path in the kernel's device form ("\Device\...")
// into `path`, with the same results and traces.
uint32_t GetApplicationPathByPid(win32::DWORD pid, oru::string16_t& path, oru::ITracer* tracer) noexcept;

}  // namespace halcor_common::system_api_utils
