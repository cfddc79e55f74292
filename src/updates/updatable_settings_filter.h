// UpdatableSettingsFilter (class id 0x799277EF): matches the named filters of
// an updatable settings entry against this installation with the in-product
// message filters. Once every logic exists it acquires the host's application
// control assembler, when the file-system interceptor driver is available,
// and holds it for its life.
//
// Threading: MatchFilters on any thread (each call builds its own filter
// environment); the assembler is taken once, under its slot's exchange.
#pragma once

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "updates/public/updatable_settings_filter.h"

namespace updates {

extern const product_platform::LogicRegistration kUpdatableSettingsFilterRegistration;

class UpdatableSettingsFilter final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUpdatableSettingsFilter>,
          product_platform::Sink<bl_lib::IObjectInitDoneEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit UpdatableSettingsFilter(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // Exceptions of the environment or the matcher reach the caller.
  oru::result_t MatchFilters(const UpdatableSettingsFilterList& filters) override;
  // Always 0.
  oru::result_t OnObjectInitDone() override;

  IApplicationControlAssembler* Assembler() const noexcept { return m_assembler.Peek(); }

 private:
  ~UpdatableSettingsFilter() override = default;

  product_platform::InterfaceSlot<bl_lib::IProductStateInfo> m_product_state;
  product_platform::InterfaceSlot<IApplicationControlAssembler> m_assembler;
};

}  // namespace updates
