// The installed base product as the VPN client reaches it: the edition's
// base-product contract (its facts and whether it supports full integration,
// and its control: ready, running, start), with the service states named.
#pragma once

#include <cstdint>

#include "edition/public/base_product.h"
#include "runtime/iobject.h"

namespace vpn {

using edition::BaseProductInfo;
using edition::IBaseProductControl;
using edition::IBaseProductInfo;

// The base product's service state as the service query reports it.
namespace base_product_service {
inline constexpr uint32_t kMissing = 0;
inline constexpr uint32_t kNotQueried = 1;
inline constexpr uint32_t kStopped = 2;
inline constexpr uint32_t kStarting = 3;
inline constexpr uint32_t kRunning = 4;
inline constexpr uint32_t kStopping = 5;
}  // namespace base_product_service

}  // namespace vpn
