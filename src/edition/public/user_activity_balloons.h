// The publisher of balloons held until the user is at the computer: what
// producers hand it.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

struct IUserActivityBalloons : oru::IObject {
  static constexpr oru::iid_t iid = 0xA3C67580;

  // Keeps a copy of the balloon; 0.
  virtual oru::result_t PublishBalloon(uint32_t notification_id, const oru::anydescrptr_holder_t<>& parameters,
                                       uint32_t display_type, const oru::string8_t& toast_tag) = 0;  // slot 3
  // Drops the held balloons of that tag; 0.
  virtual oru::result_t RemoveBalloons(const oru::string8_t& toast_tag) = 0;  // slot 4

 protected:
  ~IUserActivityBalloons() = default;
};

// What a user-interface process offers to watch its user: started while
// balloons wait for somebody at the computer, stopped once they went out.
// Activities it sees arrive through the user-activities logic.
struct IUserActivityDetector : oru::IObject {
  static constexpr oru::iid_t iid = 0xEC9565BD;

  virtual oru::result_t Start() = 0;  // slot 3
  virtual oru::result_t Stop() = 0;   // slot 4

 protected:
  ~IUserActivityDetector() = default;
};
