#include "platform_utils/thread_pool_creator.h"

#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace product_platform {
namespace {
constexpr uint32_t kCreateCheckLine = 33;
}  // namespace

oru::ThreadPoolParams MakeThreadPoolParams(uint32_t threads) noexcept {
  return oru::ThreadPoolParams{0, threads, -1, 2000, false};
}

oru::objptr_t<oru::IThreadPool> CreateHostThreadPool(oru::IServiceLocator* locator,
                                                     const oru::ThreadPoolParams& params,
                                                     oru::IThreadPoolCallback* callback) {
  const auto factory = oru::GetInterfaceChecked<oru::IThreadPoolFactory>(locator);
  oru::objptr_t<oru::IThreadPool> pool;
  const oru::result_t rc = factory->CreateThreadPool(&params, callback, pool.put());
  if (rc != 0) throw oru::CheckResultFailedException(kThreadPoolCreatorSource, kCreateCheckLine, rc);
  // A host that claims success without a pool would have every later post
  // crash; refuse it here instead.
  if (!pool) throw oru::CheckResultFailedException(kThreadPoolCreatorSource, kCreateCheckLine, oru::eUnexpected);
  return pool;
}

}  // namespace product_platform
