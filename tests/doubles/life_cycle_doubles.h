// The product's life-cycle state and the balloon silent mode as a test sets
// them: init mode and silent mode off unless switched on.
#pragma once

#include <cstdint>

#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/object_impl.h"

namespace bl_lib::test {

class InitModeDouble final : public oru::UncountedObjectImpl<IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t* kind) override {
    *kind = start_kind;
    return oru::sOk;
  }
  bool IsInitMode() override { return init_mode; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }
  bool init_mode = false;
  uint32_t start_kind = 1;

 protected:
  void DeleteThis() override {}
};

class SilentModeSwitch final : public oru::UncountedObjectImpl<IBalloonSilentMode> {
 public:
  bool IsSilent() override { return silent; }
  bool silent = false;

 protected:
  void DeleteThis() override {}
};

}  // namespace bl_lib::test
