// TaskStartController (class id 0xA16CA2B8): keeps the task manager from
// starting the "updater" task until the end-user agreement "Eula" is
// accepted. Every other task may start.
//
// Threading: any thread; the logic keeps no state of its own.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/tm_events.h"

namespace bl_lib {

inline constexpr oru::clsid_t kTaskStartControllerClassId = 0xA16CA2B8;
// The refusal of a start that needs an agreement not yet accepted.
inline constexpr oru::result_t kTaskStartRefused = static_cast<oru::result_t>(0x80000066);

extern const LogicRegistration kTaskStartControllerRegistration;

class TaskStartController final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<ITaskPreprocessStartEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit TaskStartController(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // 0x80000066 for the "updater" task (ASCII case ignored) while "Eula" is
  // not accepted, else 0. The agreements' absence is traced and answered as
  // its code, which refuses the start; a null request is 0x80000046.
  oru::result_t OnPreprocessStartTask(const TaskStartRequest* request, cSerializable* action) override;

 private:
  ~TaskStartController() override = default;
};

}  // namespace bl_lib
