#include "common/interceptor_availability.h"

#include <atomic>
#include <mutex>

#include "core/public/self_defence_control.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace interceptor_availability {

namespace {

constexpr const char* kSource = "include/zad_platform/common/mvif_availability_provider";

// -1 undecided, else 0 or 1; decided under the mutex so that one decision
// is made however many threads ask at once.
std::atomic<int> g_decision{-1};
std::mutex g_deciding;
std::atomic<AvailabilityCheck> g_check{nullptr};

bool Decide(oru::IServiceLocator* locator) {
  if (const AvailabilityCheck check = g_check.load(); check != nullptr) return check() == 0;
  oru::objptr_t<ISelfDefenceControl> control;
  oru::result_t rc = locator != nullptr ? locator->GetInterface(ISelfDefenceControl::iid, 0, control.put_void())
                                        : oru::eInvalidArgument;
  if (oru::Succeeded(rc) && !control) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  return control->IsAvailable() >= 0;
}

}  // namespace

bool IsAvailable(oru::IServiceLocator* locator) {
  const int known = g_decision.load(std::memory_order_acquire);
  if (known >= 0) return known == 1;
  std::lock_guard lock(g_deciding);
  if (const int decided = g_decision.load(std::memory_order_acquire); decided >= 0) return decided == 1;
  const bool available = Decide(locator);
  g_decision.store(available ? 1 : 0, std::memory_order_release);
  return available;
}

void SetAvailabilityCheck(AvailabilityCheck check) noexcept { g_check.store(check); }

namespace testing {
void Forget() noexcept {
  std::lock_guard lock(g_deciding);
  g_decision.store(-1, std::memory_order_release);
}
}  // namespace testing

}  // namespace interceptor_availability
