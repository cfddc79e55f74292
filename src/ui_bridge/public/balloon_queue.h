// The user interface's balloon queue, as far as other subsystems use it.
#pragma once

#include <cstdint>
#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace bl_lib {

// The queued balloon's record and the user interface's state at pull time,
// declared with the queue itself.
struct BalloonInfo;
struct UiState;

// Asked for each balloon when it is pulled (its record, its callback, the
// puller's state or null); true drops the balloon. The first slot that
// answers true ends the walk.
using BalloonDropCheck = std::function<bool(const BalloonInfo& balloon, oru::IObject* callback, const UiState* ui)>;

// Display types of a toast.
inline constexpr uint32_t kToastGhost = 0;
inline constexpr uint32_t kToastShow = 1;
inline constexpr uint32_t kToastForceShow = 2;

// The toast part of a balloon.
struct ToastParams {
  oru::string8_t tag;  // balloons of one tag are withdrawn together
  uint32_t timeToLive = 604800000;  // ms, seven days
  uint32_t displayType = kToastShow;
};

// The user interface's balloon queue, as far as it is used here.
struct IBalloonQueue : oru::IObject {
  static constexpr oru::iid_t iid = 0x3B24E030;

  // Queues balloon `balloon_id` with a copy of the parameters for the
  // user-interface clients.
  virtual oru::result_t ShowBalloon(uint32_t balloon_id, const oru::anydescrptr_holder_t<>& params, uint32_t arg,
                                    const ToastParams& toast) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;  // slot 6
  // Connects `check` to the drop check; it is no longer called once `owner`
  // is gone.
  virtual boost::signals2::connection ConnectDropCheck(BalloonDropCheck check,
                                                       boost::weak_ptr<void> owner) = 0;  // slot 7

 protected:
  ~IBalloonQueue() = default;
};

}  // namespace bl_lib
