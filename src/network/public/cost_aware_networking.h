// Whether the Internet connection is paid (metered), and the signal that
// says when traffic is to be limited or may flow again. The same object as
// the configurators' ICostAwareNetworkingSettings, its further slots.
#pragma once

#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "core/public/configuration.h"
#include "runtime/iobject.h"

struct ICostAwareNetworking : oru::IObject {
  static constexpr oru::iid_t iid = 0xDDA4CFE9;

  virtual void SetList(const bl_lib::Text16List& texts) = 0;  // slot 3
  // Connects `callback` (true: limit traffic; false: traffic may flow),
  // ending with `tracked`; not called for the state at subscription.
  virtual void SubscribeToCostChanges(boost::signals2::connection* out, std::function<void(bool)> callback,
                                      const boost::weak_ptr<void>& tracked) = 0;  // slot 4
  virtual bool IsPaidConnection() = 0;                                      // slot 5

 protected:
  ~ICostAwareNetworking() = default;
};
