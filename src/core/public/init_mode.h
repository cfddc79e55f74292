// The first-start work of the init-mode resetter, as the core calls it.
#pragma once

#include "runtime/iobject.h"


// The first-start work of the init-mode resetter.
struct IInitModeProcessing : oru::IObject {
  static constexpr oru::iid_t iid = 0x1E997752;

  // Whether the product settings are in init mode.
  virtual bool IsInitMode() = 0;  // slot 3
  // True when the start-up is to be interrupted (install mode, or Windows
  // changed), false when it goes on.
  virtual bool ProcessInitMode() = 0;  // slot 4

 protected:
  ~IInitModeProcessing() = default;
};
