// The end-user licence agreement as user-interface processes and other
// logics see it: accepting it, asking for it, and being told when it
// becomes accepted. Served by the logic Eula (class id 0x8D8FAB27).
#pragma once

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace agreements {

inline constexpr oru::clsid_t kEulaClassId = 0x8D8FAB27;

struct IEula : oru::IObject {
  static constexpr oru::iid_t iid = 0xDEB27791;

  // Registers "Eula" as accepted: 0 ("EULA accepted"), or the failure of the
  // agreements manager or the service locator.
  virtual oru::result_t AcceptEula() = 0;          // slot 3
  // The same without the success trace.
  virtual oru::result_t AcceptEulaSilently() = 0;  // slot 4
  virtual oru::result_t QueryEulaAccepted(bool& accepted) = 0;  // slot 5

 protected:
  ~IEula() = default;
};

// The sinks of IEulaAcceptedEventsSubscription: told each time the EULA
// becomes accepted.
struct IEulaAcceptedEvents : oru::IObject {
  virtual void OnEulaAccepted() = 0;  // slot 3

 protected:
  ~IEulaAcceptedEvents() = default;
};

// Subscribe (slot 3) and Unsubscribe (slot 4, 0x8000004C for a sink not in
// the list) of IEulaAcceptedEvents sinks.
using IEulaAcceptedEventsSubscription = product_platform::ISinkSubscription<0x0EF2C02E>;

}  // namespace agreements
