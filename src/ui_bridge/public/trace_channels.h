// The host's trace channels (0x84B9F702, asked of the host's locator): which
// kinds of tracing are switched on.
#pragma once

#include <cstdint>

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

struct ITraceChannels : oru::IObject {
  static constexpr oru::iid_t iid = 0x84B9F702;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  // The channel's value and whether it is enabled.
  virtual oru::result_t GetChannelState(uint32_t channel, uint32_t* value, bool* enabled) = 0;  // slot 5

 protected:
  ~ITraceChannels() = default;
};

// A trace channel switched on or off; the host's channel source (0x6D7DDEA4)
// tells its sinks.
struct ITraceChannelEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x65B1CD76;

  virtual oru::result_t OnChannelEnabled(uint32_t channel) = 0;   // slot 3
  virtual oru::result_t OnChannelDisabled(uint32_t channel) = 0;  // slot 4

 protected:
  ~ITraceChannelEvents() = default;
};
using ITraceChannelSource = product_platform::ISinkSubscription<0x6D7DDEA4>;
