// The update state the update logic keeps: whether the last update failed
// and when the last one finished.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace updates {

struct IUpdateState : oru::IObject {
  static constexpr oru::iid_t iid = 0x7911C7F5;

  virtual bool IsLastUpdateFailed() = 0;  // slot 3
  // Writes the Windows file time of the last update (all ones: none yet)
  // and answers the same pointer.
  virtual uint64_t* GetLastUpdate(uint64_t* time) = 0;  // slot 4

 protected:
  ~IUpdateState() = default;
};

}  // namespace updates
