// ProductHotfix (class id 0xCF4DD8DE): the product's hotfix identifier. The
// updater replaces the service's binaries under it, so a hotfix it installs
// waits in "ProductHotfixNew" until the service runs the new binaries; the
// initialisation-done event then promotes it to "ProductHotfix", and the
// start-up event fires 0x9AE45EF8 once per newly active id. The logic also
// hands out the product-modules update lock over the host's named lock.
//
// Threading: the promotion runs under the state lock (reentrant); the other
// handlers take none. Lock objects may be used on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "common/interface_slot.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/basic_string.h"
#include "updates/public/product_hotfix.h"
#include "updates/public/update_controller.h"

namespace updates {

inline constexpr const char* kProductHotfixSource = "zad_platform/src/bl_lib/logic/product_hotfix";

extern const product_platform::LogicRegistration kProductHotfixRegistration;

// Split at ".", sorted by code units, duplicates and empty pieces dropped.
std::vector<oru::string16_t> SplitHotfixList(const oru::string16_t& list);
oru::string16_t JoinHotfixList(const std::vector<oru::string16_t>& ids);
// The text after the last "." (all of it without one).
oru::string16_t HotfixSuffix(const oru::string16_t& list);

class ProductHotfix final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IProductModulesUpdateLockProvider>,
          product_platform::Served<IProductHotfix, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IObjectInitDoneEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IComponentsInstallingEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IComponentsInstalledEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit ProductHotfix(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IProductHotfix: the list and its suffix (empty, after a trace, on any
  // failure); whether the service runs the latest binaries.
  oru::result_t GetHotfixVersion(oru::string16_t& version) override;
  oru::result_t GetHotfixNumber(oru::string16_t& number) override;
  bool IsServiceUsingLatestBinaries() override;

  oru::result_t AcquireLock(IProductModulesUpdateLock** lock) override;
  oru::result_t TryAcquireLock(IProductModulesUpdateLock** lock) override;

  oru::result_t OnObjectInitDone() override;
  void OnComponentsInstalling() override;
  void OnComponentsInstalled(const oru::string16_t& names) override;
  void OnProductStarted(bool not_restart) override;

 private:
  ~ProductHotfix() override = default;

  bl::IPersistentStorage* Storage();
  void Promote();
  void TakeOverKnownPatches();
  oru::result_t MakeLock(bool wait, IProductModulesUpdateLock** lock);

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage_slot;
  product_platform::InterfaceSlot<bl_lib::IProductLifeCycleState> m_life_cycle;
  product_platform::EventDispatcherSlot m_applied_event;

  bl::PersistentParam<uint32_t> m_latest_binaries;
  bl::PersistentParam<oru::string16_t> m_active;
  bl::PersistentParam<oru::string16_t> m_waiting;

  uint32_t m_saved_latest_binaries = 1;
  bool m_promotion_decided = false;  // under the state lock
  bool m_service_started = false;    // under the state lock
  std::vector<oru::string16_t> m_newly_applied;  // under the state lock
};

}  // namespace updates
