// The UI load control: which user-interface processes are connected and may
// be shown to the user (held back for a while after a Windows logon), and
// the events it fires for them. Declared here in slot order.
#pragma once

#include <cstdint>

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

inline constexpr oru::clsid_t kUiLoadControlClassId = 0xAE3DD5CF;

// A user-interface process is connected and ready.
struct IGuiReadyEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x2414FBAA;

  virtual void OnGuiReady(uint32_t process_id) = 0;  // slot 3

 protected:
  ~IGuiReadyEvents() = default;
};

// A user-interface process disconnected.
struct IGuiDisconnectedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xCB21F294;

  virtual void OnGuiDisconnected(uint32_t process_id) = 0;  // slot 3

 protected:
  ~IGuiDisconnectedEvents() = default;
};

struct IUiLoadControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xA4AC81C8;

  // Whether user interfaces connecting now are held back.
  virtual bool IsGuiLoadPostponed() = 0;  // slot 3

 protected:
  ~IUiLoadControl() = default;
};

// The sinks of IUiLoadControlEventsSubscription: told each time the hold
// ends.
struct IUiLoadControlEvents : oru::IObject {
  virtual void OnReadyBootCompleted() = 0;  // slot 3

 protected:
  ~IUiLoadControlEvents() = default;
};

// The host's Windows session changes: `code` 5 is a logon, 6 a logoff, the
// others are of no interest here; `key` names the session.
struct ISessionChangeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xC15123BE;

  virtual void OnSessionChange(uint8_t code, uint64_t key) = 0;  // slot 3

 protected:
  ~ISessionChangeEvents() = default;
};
inline constexpr uint8_t kSessionLogon = 5;
inline constexpr uint8_t kSessionLogoff = 6;

namespace product_platform {
using IUiLoadControlEventsSubscription = ISinkSubscription<0xADBE3BAF>;
// The host's source of ISessionChangeEvents.
using ISessionChangeEventsSubscription = ISinkSubscription<0xC03C267A>;
}  // namespace product_platform
