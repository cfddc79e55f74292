/*
 * Sends one error record at once: it expands the update root, completes a copy of the record, and
 * posts it through a provider and a sender that live only for this call.
 */
#include "statistics/public/error_record_sender.h"

#include <memory>
#include <utility>

#include "common/environment_variables.h"
#include "runtime/boundary.h"
#include "runtime/objptr.h"
#include "statistics/error_watch_sender.h"
#include "statistics/product_info_provider.h"

namespace statistics {

oru::result_t PostErrorRecord(oru::IServiceLocator* locator, oru::ITracer* tracer, updates::IUpdateState* state,
                              const updates::ErrorInfo& record) noexcept {
  return oru::CallAtBoundaryWithLocator(locator, "PostErrorRecord: ", [&]() -> oru::result_t {
    // Without an environment the record goes with an empty root.
    oru::string16_t root;
    oru::objptr_t<IEnvironment> environment;
    if (locator->GetInterface(IEnvironment::iid, 0, environment.put_void()) >= 0 && environment) {
      root = environment::ExpandWithEnvironment(*environment, u"%UpdateRoot%", oru::string16_t());
    }
    // The caller's record is const, and completing it overwrites its root and last update time.
    updates::ErrorInfo completed = record;
    CompleteAndTraceErrorInfo(tracer, std::move(root), state, completed);
    auto provider = std::make_shared<ProductInfoProvider>(MakeProductInfoSources());
    // Must come before the post: the sender itself only renews the interactive mode, so system
    // name, localization and machine id would otherwise go out blank.
    provider->Refresh();
    // Made for this one record: nothing would ever send a cached item.
    ErrorWatchSender sender(locator, std::move(provider), true);
    return PostWithFunctor(sender, completed);
  });
}

}  // namespace statistics
