// The host's HIPS component (0x8B6B23EA, asked of the host's locator; a host
// may have none). The start-up mode logic keeps its offline control in line
// with the product's autostart setting.
#pragma once

#include "runtime/iobject.h"

struct IHipsServiceStateController : oru::IObject {
  static constexpr oru::iid_t iid = 0x8B6B23EA;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // The gaming mode's state: false while the mode is active.
  virtual oru::result_t SetGamingMode(bool inactive) = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;  // slot 6
  virtual oru::result_t Reserved7() = 0;  // slot 7
  virtual oru::result_t SetOfflineControl(bool enabled) = 0;  // slot 8

 protected:
  ~IHipsServiceStateController() = default;
};
