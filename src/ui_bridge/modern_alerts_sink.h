// ModernAlertsSink (class id 0x95CBDD42): the system's alert resolver. Each
// request becomes a queue item (an own copy of the task and the request, the
// answer adapter and the cancel wrapper); the requester gets the cancel
// handle at once. With an active user interface whose session locator
// offers IAlertAskAction, the item (after every saved one) is dispatched: the
// should-show decision runs on an asynchronous execution and, unless it
// holds the alert back, the user interface is asked. Without one, the item is
// saved until a session registers its locator. Saved alerts can be cancelled
// by their requesters and are answered "Operation cancelled" when the product
// goes to stop.
//
// Threading: ResolveAsync and CancelSaved on the callers' threads, the
// registry's events on its executions, dispatch jobs on the sink's. Two
// locks, always in this order: the logic's state lock, held while looking
// for a user interface and deciding between sending and saving; and the
// saved list's own, held for list operations only. The decision and the
// user interface are called without either.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/interface_slot.h"
#include "contracts/ui/alerts.h"
#include "contracts/ui/ui_service_locator.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "ui_bridge/modern_alert_handles.h"

namespace ui_bridge {

inline constexpr const char* kModernAlertsSinkSource = "zad_platform/src/bl_lib/logic/modern_alerts_sink";

extern const product_platform::LogicRegistration kModernAlertsSinkRegistration;

class ModernAlertsSink final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IAlertRequestResolver>,
          product_platform::Sink<IUiServiceLocatorEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Subscribes to the registry's events; a failure throws
  // oru::CheckResultFailedException and the logic is not made.
  explicit ModernAlertsSink(product_platform::LogicContext* context);

  // Fetches the should-show decision.
  void AcquireDependencies() override;

  // IAlertRequestResolver
  oru::result_t Resolve() override { return oru::eNotImplemented; }
  oru::result_t ResolveAsync(const TaskDescriptor& task, const AlertRequestRef& request,
                             IAlertRequestCallback* callback, ICancellable** cancel) override;

  // IUiServiceLocatorEvents
  void OnServiceLocatorRegistered(GuiId session) override;
  void OnServiceLocatorUnregistered(GuiId session) override;

  // bl_lib::IProductGoingToStopEvents: answers every saved alert "Operation cancelled".
  void OnProductGoingToStop() override;

 private:
  ~ModernAlertsSink() override = default;

  struct QueueItem {
    TaskDescriptor task;
    oru::anydescrptr_holder_t<> request;
    oru::objptr_t<ModernAlertCallback> adapter;
    oru::objptr_t<ModernCancelWrapper> wrapper;
  };
  using Items = std::vector<QueueItem>;

  IShouldShowAlert* ShowDecision();
  // The IAlertAskAction of the first active session that offers it, or null.
  oru::objptr_t<IAlertAskAction> FindActiveAskAction();
  void Dispatch(IAlertAskAction* ask_action, QueueItem item);
  void RePostpone(Items items);
  Items TakeSaved();
  void CancelSaved(ModernCancelWrapper* wrapper);
  // Answers a taken item "Operation cancelled".
  void CancelItem(QueueItem& item);

  product_platform::InterfaceSlot<IShouldShowAlert> m_show_decision;
  std::mutex m_saved_mutex;
  Items m_saved;  // under m_saved_mutex, in the order saved
};

}  // namespace ui_bridge
