// What a user-interface client reports of the Windows user-notification
// state it observes in its session.
#pragma once

#include <cstdint>

#include "core/public/ui_sessions.h"
#include "runtime/iobject.h"

inline constexpr oru::clsid_t kUserNotificationStateClassId = 0x4DE738A0;

// The values of the shell's user-notification state.
inline constexpr uint32_t kUserStateBusy = 2;
inline constexpr uint32_t kUserStateRunningDirect3dFullScreen = 3;
inline constexpr uint32_t kUserStatePresentationMode = 4;
inline constexpr uint32_t kUserStateAcceptsNotifications = 5;
inline constexpr uint32_t kUserStateQuietTime = 6;
inline constexpr uint32_t kUserStateApp = 7;

struct IUserNotificationState : oru::IObject {
  static constexpr oru::iid_t iid = 0xCD997FDE;

  // A client of another session than the caller's is refused (0x80000045).
  virtual oru::result_t OnUserStateChanged(GuiId client, uint32_t state) = 0;  // slot 3

 protected:
  ~IUserNotificationState() = default;
};
