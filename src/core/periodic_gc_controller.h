// PeriodicGCController (class id 0x20D5DFAD): has the host make its periodic
// garbage collector (0x4E2020FD) once, when asked or when the host signals
// it (event 0x585F1A7D with the value 2). What the collector collects, and
// when, is the host's.
//
// Threading: any thread; the collector slot is guarded by the state lock.
#pragma once

#include <cstdint>

#include "core/event_sink_list.h"
#include "core/logic_base.h"
#include "core/logic_registration.h"
#include "runtime/objptr.h"

// The host's periodic garbage collector: getting it is the whole request.
struct IPeriodicGarbageCollector : oru::IObject {
  static constexpr oru::iid_t iid = 0x4E2020FD;

 protected:
  ~IPeriodicGarbageCollector() = default;
};

// The host's signal about the collector; `value` 2 asks for it.
struct IPeriodicGcHostEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x585F1A7D;

  virtual oru::result_t OnPeriodicGcEvent(const uint32_t* value) = 0;  // slot 3

 protected:
  ~IPeriodicGcHostEvents() = default;
};
using IPeriodicGcHostEventsSubscription = product_platform::ISinkSubscription<0xCCDE9DD5>;

struct IPeriodicGcController : oru::IObject {
  static constexpr oru::iid_t iid = 0x5E74101D;

  // Makes the collector unless it exists: 0, or the failure to get it.
  virtual oru::result_t StartController() = 0;  // slot 3

 protected:
  ~IPeriodicGcController() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kPeriodicGCControllerClassId = 0x20D5DFAD;
inline constexpr const char* kPeriodicGCControllerSource = "tolvan/vant/src/bl_vant/logic/periodic_gc_controller";
// The host event's value that asks for the collector.
inline constexpr uint32_t kPeriodicGcCreateRequest = 2;

extern const LogicRegistration kPeriodicGCControllerRegistration;

class PeriodicGCController final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IPeriodicGcController>,
                                         product_platform::Sink<IPeriodicGcHostEvents>> {
 public:
  // Subscribes to the host's event; without the host's subscription the
  // logic lives on (traced) and is made to collect only when asked.
  explicit PeriodicGCController(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t StartController() override;
  // The value 2 makes the collector; any answer is 0 (a failure is traced).
  oru::result_t OnPeriodicGcEvent(const uint32_t* value) override;

  bool HasCollector() const;

 private:
  ~PeriodicGCController() override = default;

  // 0 when the collector exists or was made; the failure, traced at 300.
  oru::result_t CreateCollector() noexcept;

  oru::objptr_t<IPeriodicGarbageCollector> m_collector;  // under the state lock
};

}  // namespace bl_lib
