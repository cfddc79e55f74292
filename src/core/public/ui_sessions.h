// User-interface clients and their sessions as the UI bridge reports them:
// the client id GuiId, the record of a ready client, and the events of the
// UI sessions provider.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

// The id of a user-interface client and of its session: two 32-bit words, low
// word first; the low word is the Windows session id of the client's process.
// Equal word by word; ordered as unsigned 64-bit numbers, high word first.
struct GuiId {
  uint32_t low = 0xFFFFFFFF;
  uint32_t high = 0xFFFFFFFF;

  static constexpr GuiId FromValue(uint64_t value) noexcept {
    return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
  }
  // The client of a Windows session, as the lookups over sessions build it.
  static constexpr GuiId FromSession(uint32_t session) noexcept { return {session, 0}; }
  // Addresses every client.
  static constexpr GuiId Any() noexcept { return FromValue(0xFFFFFFFFFFFFFFFEull); }
  // Addresses none.
  static constexpr GuiId Invalid() noexcept { return FromValue(0xFFFFFFFFFFFFFFFFull); }

  constexpr uint64_t value() const noexcept { return (static_cast<uint64_t>(high) << 32) | low; }
  // The form traces write a session id in.
  constexpr int64_t AsSigned() const noexcept { return static_cast<int64_t>(value()); }

  friend constexpr bool operator==(const GuiId&, const GuiId&) = default;
  friend constexpr bool operator<(const GuiId& a, const GuiId& b) noexcept { return a.value() < b.value(); }
};
static_assert(sizeof(GuiId) == 8);

// "any", "invalid", or the signed decimal value.
inline std::string GuiIdToString(const GuiId& id) {
  if (id == GuiId::Any()) return "any";
  if (id == GuiId::Invalid()) return "invalid";
  return std::to_string(id.AsSigned());
}

// A ready user-interface process as the UI sessions provider reports it.
struct UiSessionInfo {
  uint32_t processId = 0;
  GuiId guiId;
  oru::string8_t userSid;  // the user's SID in text form; may be empty
  uint64_t readyTime = 0;  // UTC file time
};

// The UI sessions provider's events. The record is valid for the call only.
struct IUiSessionEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xB00F91FB;

  virtual oru::result_t OnUiConnected(const UiSessionInfo* session) = 0;     // slot 3
  virtual oru::result_t OnUiDisconnected(const UiSessionInfo* session) = 0;  // slot 4

 protected:
  ~IUiSessionEvents() = default;
};

namespace product_platform {
// Subscribes IUiSessionEvents sinks at the UI sessions provider.
using IUiSessionEventsSubscription = ISinkSubscription<0xBAA9E5B6>;

// The ready user-interface processes, in the order they became ready.
struct IUiSessionsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x1D1D6868;

  // The vector's content is replaced by a copy of the list; 0.
  virtual oru::result_t GetUiSessions(oru::types::vector_t<UiSessionInfo>* sessions) = 0;  // slot 3

 protected:
  ~IUiSessionsProvider() = default;
};
}  // namespace product_platform
