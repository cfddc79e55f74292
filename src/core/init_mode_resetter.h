// Stand-in for the init-mode resetter InitModeResetter (class id
// 0xF5DE3142): the product is never in init mode and its start-up is never
// interrupted. The init-mode resetter replaces this file, keeping the
// interface.
//
// Threading: any thread; it keeps no state.
#pragma once

#include "core/logic_base.h"
#include "core/logic_registration.h"
#include "core/neighbour_interfaces.h"

namespace bl_lib {

inline constexpr oru::clsid_t kInitModeResetterClassId = 0xF5DE3142;

extern const LogicRegistration kInitModeResetterRegistration;

class InitModeResetter final : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                                                  product_platform::Served<IInitModeProcessing>> {
 public:
  explicit InitModeResetter(product_platform::LogicContext* context) : LogicImpl(context, "InitModeResetter") {}

  void AcquireDependencies() override {}

  bool IsInitMode() override { return false; }
  bool ProcessInitMode() override { return false; }

 private:
  ~InitModeResetter() override = default;
};

}  // namespace bl_lib
