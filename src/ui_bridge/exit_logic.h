// ExitLogic (class id 0x0291E65C): the product is asked to exit through its
// exit facade with a reason. The optional exit locker may refuse; for the
// guarded reason the exit guard gets four minutes; then every exit sink is
// told and the older framework's task manager is asked to exit (its
// operation 1 with the value 4).
//
// Threading: Exit may run on several threads at once; the locker pointer is
// settled once by compare-exchange and the sink list is copy-on-write.
#pragma once

#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "runtime/event_sink_list.h"
#include "ui_bridge/public/exit.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kExitLogicClassId = 0x0291E65C;
inline constexpr oru::result_t kExitLocked = static_cast<oru::result_t>(0x8000004F);
// The task manager's exit: its operation 1 with this value.
inline constexpr uint32_t kTmOpExit = 1;
inline constexpr uintptr_t kTmExitValue = 4;

extern const product_platform::LogicRegistration kExitLogicRegistration;

class ExitLogic final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<IExitFacade>,
                                         product_platform::Served<IExitNotifications>> {
 public:
  explicit ExitLogic(product_platform::LogicContext* context) : LogicImpl(context, "ExitLogic") {}

  // Asks for the optional exit locker.
  void AcquireDependencies() override { Locker(); }

  oru::result_t Exit(const uint32_t* reason) override;
  oru::result_t SecureExit() override;
  oru::result_t Subscribe(oru::IObject* sink) override { return m_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_sinks.Unsubscribe(sink); }

 private:
  ~ExitLogic() override = default;

  IProductExitLocker* Locker() { return GetOptionalInterfaceLazy(m_locker); }

  product_platform::EventSinkList m_sinks;
  product_platform::InterfaceSlot<IProductExitLocker> m_locker;
};

}  // namespace ui_bridge
