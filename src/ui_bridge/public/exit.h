// How the product is asked to exit: the exit facade, the notifications of
// an exit, and the product's exit locker and guard it consults.
#pragma once

#include <cstdint>

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

// Reasons of an exit: the task-manager facade passes kExitReasonUi; for
// kExitReasonGuarded the exit guard gets four minutes first.
inline constexpr uint32_t kExitReasonUi = 1;
inline constexpr uint32_t kExitReasonGuarded = 3;
inline constexpr uint32_t kExitGuardTimeoutMs = 240000;

struct IExitFacade : oru::IObject {
  static constexpr oru::iid_t iid = 0x152B3ECD;

  // 0x8000004F while the product's exit is locked.
  virtual oru::result_t Exit(const uint32_t* reason) = 0;  // slot 3
  // Not offered: 0x80000043.
  virtual oru::result_t SecureExit() = 0;  // slot 4

 protected:
  ~IExitFacade() = default;
};

// Subscribes exit sinks (IExitSink).
using IExitNotifications = product_platform::ISinkSubscription<0xA06128D2>;

// Told of every exit before the task manager is asked; the result is not
// used. The sink is never asked for by id; this one is the module's own.
struct IExitSink : oru::IObject {
  static constexpr oru::iid_t iid = 0x0291E65D;

  virtual oru::result_t OnExit(const uint32_t* reason) = 0;  // slot 3

 protected:
  ~IExitSink() = default;
};

struct IProductExitLocker : oru::IObject {
  static constexpr oru::iid_t iid = 0xA155EE53;

  virtual oru::result_t Reserved3() = 0;                        // slot 3
  virtual oru::result_t IsProductExitLocked(uint8_t* locked) = 0;  // slot 4

 protected:
  ~IProductExitLocker() = default;
};

struct IProductExitGuard : oru::IObject {
  static constexpr oru::iid_t iid = 0x7F5DEA6A;

  // 0 when the product may exit within the time-out.
  virtual oru::result_t WaitForExit(uint32_t timeout_ms) = 0;  // slot 3

 protected:
  ~IProductExitGuard() = default;
};
