// MvProductDetector (0x5F06ED24): a product of the maker counts as installed
// when its installer upgrade-code key exists. States are cached; while
// anybody is subscribed the upgrade-code key is watched and each change of
// a product's state is told to the subscribers, in the order found, one at a
// time, on the thread that drains the change queue.
//
// Threading: any thread. Lock order: the watcher lock, then the logic lock,
// then the queue lock. Sinks are called with none of them held; stopping the
// watcher waits for its worker, whose callback takes the logic lock, so the
// wait happens under the watcher lock only.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "edition/public/product_detector.h"
#include "edition/registry_watcher.h"
#include "runtime/event_sink_list.h"

namespace edition {

inline constexpr const char* kMvProductDetectorSource = "mv_integration/source/mv_product_detector";

extern const product_platform::LogicRegistration kMvProductDetectorRegistration;

// The installer's braced upgrade code of products 0 to 5, and its packed
// form (32 upper-case hexadecimal digits) as the upgrade-code keys name it.
const char* BracedUpgradeCode(mv_product::id id);
std::string PackedUpgradeCode(const std::string& braced);
// "HKEY_LOCAL_MACHINE\...\UpgradeCodes\" and the packed code of products 0 to 5.
std::string UpgradeCodeKeyPath(mv_product::id id);
// "Lumo (4)", "Unknown (9)".
std::string ProductIdText(uint32_t id);
std::string ProductStateText(uint32_t state);

class MvProductDetector final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IProductDetector>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit MvProductDetector(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // IProductDetector
  oru::result_t GetProductState(uint32_t id, uint32_t* state) override;
  oru::result_t Subscribe(IProductDetectorEvents* sink) override;
  oru::result_t Unsubscribe(IProductDetectorEvents* sink) override;
  // bl_lib::IProductGoingToStopEvents
  void OnProductGoingToStop() override;

 private:
  ~MvProductDetector() override;

  // Throws for an id outside 0 to 6 and for a key that cannot be read.
  uint32_t CheckProduct(uint32_t id);
  // Starts or stops the watch as the logic state wants it now; the result of
  // a start that failed.
  oru::result_t UpdateWatching();
  void OnRegistryChanged();
  void DrainChanges();

  // Under state_lock():
  uint32_t m_cache[mv_product::kProductCount];
  uint32_t m_subscribers = 0;
  bool m_watchWanted = false;

  std::mutex m_sinksLock;  // a sink's membership test and change
  product_platform::EventSinkList m_sinks;

  std::mutex m_watcherLock;
  RegistryWatcher m_watcher;

  std::mutex m_queueLock;
  std::deque<std::pair<uint32_t, uint32_t>> m_queue;  // under m_queueLock
  bool m_draining = false;                            // under m_queueLock
};

}  // namespace edition
