// How the module gets a pool of the host: the parameter block its users pass
// and the one call to the host's thread-pool factory.
#pragma once

#include <cstdint>

#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/threading_interfaces.h"

namespace product_platform {

inline constexpr const char* kThreadPoolCreatorSource = "platform/include/platform/helpers/thread_pool_creator";

// {0, threads, -1, 2000, false}: the block of the core's pool (32 threads) and
// of the module's single-thread pools.
oru::ThreadPoolParams MakeThreadPoolParams(uint32_t threads) noexcept;

// Asks the locator's thread-pool factory (0xFE5341D4) for a pool. A missing
// factory throws oru::GetInterfaceException; any answer but 0, even a success
// code, throws oru::CheckResultFailedException with that answer. Returns the
// pool with one reference.
oru::objptr_t<oru::IThreadPool> CreateHostThreadPool(oru::IServiceLocator* locator,
                                                     const oru::ThreadPoolParams& params,
                                                     oru::IThreadPoolCallback* callback = nullptr);

}  // namespace product_platform
