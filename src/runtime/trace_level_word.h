// A tracer whose OpenBuffer tests the level against one word lends the word
// to the tracers in front of it (a prefix tracer), so that a site at a
// disabled level costs one call however many tracers stand in front.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/iobject.h"

namespace oru {

// The word lives as long as the tracer; for a first buffer at a level above
// it, OpenBuffer gives no buffer and answers DisabledResult().
struct ITraceLevelWord : IObject {
  static constexpr iid_t iid = 0x4C3D7A51;

  virtual const std::atomic<uint32_t>* LevelWord() = 0;  // slot 3; null: none
  virtual result_t DisabledResult() = 0;                  // slot 4

 protected:
  ~ITraceLevelWord() = default;
};

}  // namespace oru
