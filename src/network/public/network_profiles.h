// The host's network-profile events: a network profile that the system
// learnt or changed (0x8B9E5DF9) through their subscription (0xEA9BDD45);
// category 1 marks one of the user's home networks. And the host service
// 0x46913C02 that this edition's connection statistics hold while the
// product runs; it has no operation of its own.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace network {

namespace profile_category {
inline constexpr uint32_t kHomeNetwork = 1;
}  // namespace profile_category

struct NetworkProfileInfo {
  oru::string16_t name;  // the SSID of a wireless profile
  uint32_t category = 0;
};

struct INetworkProfileEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x8B9E5DF9;
  virtual oru::result_t OnNetworkProfileChanged(const NetworkProfileInfo* profile) = 0;  // slot 3
  virtual oru::result_t OnNetworkProfileRemoved(const NetworkProfileInfo* profile) = 0;  // slot 4

 protected:
  ~INetworkProfileEvents() = default;
};

using INetworkProfileEventsSubscription = product_platform::ISinkSubscription<0xEA9BDD45>;

struct IHeldNetworkService : oru::IObject {
  static constexpr oru::iid_t iid = 0x46913C02;

 protected:
  ~IHeldNetworkService() = default;
};

}  // namespace network
