// The edition's updatable data base "%Bases%\vant.xms": loaded at the
// product's start-up, reloaded after each update of its component, and
// read through data interfaces that keep their identity across reloads.
// Subscribers are told after every reload, not at the start-up load.
//
// The start-up and the installer's events come on host threads; each holder
// swaps its data under its own lock, and the subscribers are told from a
// snapshot without any lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "updates/public/updatable_base.h"
#include "updates/updatable_component.h"
#include "updates/updatable_data_descriptor.h"

namespace vant::updatable_base {

extern const product_platform::LogicRegistration kUpdatableBaseLogicRegistration;

class UpdatableBaseSubscription final : public oru::ObjectImpl<IUpdatableBaseSubscription> {
 public:
  explicit UpdatableBaseSubscription(oru::IAllocator* allocator) : m_sinks(allocator) {}
  oru::result_t Subscribe(IUpdatableBaseEvents* sink) override;
  oru::result_t Unsubscribe(IUpdatableBaseEvents* sink) override;
  void Notify();

 private:
  std::mutex m_mutex;
  product_platform::EventSinkList m_sinks;
};

class UpdatableBaseLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUpdatableBase>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  static constexpr const char16_t* kBasePath = u"%Bases%\\vant.xms";

  explicit UpdatableBaseLogic(product_platform::LogicContext* context);

  // Needs nothing of other logics.
  void AcquireDependencies() override {}

  // IUpdatableBase
  oru::result_t GetUpdatableData(IWifiProtectionUpdatableData** data) override;
  oru::result_t GetSubscription(IUpdatableBaseSubscription** subscription) override;

  // Makes a new watcher (the old one goes, unsubscribed) and loads the
  // current file; a failure is traced, the values stay as they were.
  void OnProductStarted(bool not_restart) override;

  // The watcher's callbacks.
  UpdatableDataMap ReadUpdatableData(oru::IIO* unpacked);
  void OnBaseUpdated(const UpdatableDataMap& data, bool notify);

 protected:
  ~UpdatableBaseLogic() override;

 private:
  std::mutex m_mutex;
  oru::objptr_t<UpdatableComponent> m_component;
  std::vector<std::shared_ptr<UpdatableDataDescriptor>> m_descriptors;
  std::map<uint32_t, oru::objptr_t<IUpdatableDataSetter>> m_holders;
  oru::objptr_t<UpdatableBaseSubscription> m_subscription;
};

}  // namespace vant::updatable_base
