// The host's debug settings (0x8B83EFC2, asked of the host's locator): what
// the diagnostics logics tell the host about page-heap checking and about the
// bases folder. What the host makes of either is its own.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

struct IDebugSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x8B83EFC2;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  // Page-heap checking until `until_period` (seconds since 1970, UTC) with
  // the page-heap probability; (0, 0) switches it off.
  virtual oru::result_t SetAppVerifierParameters(uint32_t until_period, uint32_t probability) = 0;  // slot 5
  // Given 0 when the bases folder holds no XML file.
  virtual oru::result_t SetBasesState(uint32_t state) = 0;  // slot 6

 protected:
  ~IDebugSettings() = default;
};
