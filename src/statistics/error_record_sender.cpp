#include "statistics/public/error_record_sender.h"

#include <memory>

#include "runtime/boundary.h"
#include "statistics/error_watch_sender.h"
#include "statistics/product_info_provider.h"

namespace statistics {

oru::result_t PostErrorRecord(oru::IServiceLocator* locator, const updates::ErrorInfo& record) noexcept {
  return oru::CallAtBoundaryWithLocator(locator, "PostErrorRecord: ", [&]() -> oru::result_t {
    auto provider = std::make_shared<ProductInfoProvider>(MakeProductInfoSources());
    provider->Refresh();
    // Made for this one record: nothing would ever send a cached item.
    ErrorWatchSender sender(locator, std::move(provider), true);
    return PostWithFunctor(sender, record);
  });
}

}  // namespace statistics
