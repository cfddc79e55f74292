// The installed base product as the VPN client reaches it: its facts and
// whether it supports full integration, and its control (ready, running,
// start). Declared in slot order with their ids.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace vpn {

struct BaseProductInfo {
  oru::string8_t productType;
  oru::string8_t localization;
  oru::string16_t installPath;
  oru::string8_t productGuid;
  oru::string16_t registryRoot;
};

struct IBaseProductInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0xA3FCB77F;
  // 0x8000004C when no supported base product is installed.
  virtual oru::result_t GetBaseProductInfo(BaseProductInfo* info, bool* full_integration) = 0;  // slot 3

 protected:
  ~IBaseProductInfo() = default;
};

// The base product's service state as the service query reports it.
namespace base_product_service {
inline constexpr oru::result_t kMissing = 0;
inline constexpr oru::result_t kNotQueried = 1;
inline constexpr oru::result_t kStopped = 2;
inline constexpr oru::result_t kStarting = 3;
inline constexpr oru::result_t kRunning = 4;
inline constexpr oru::result_t kStopping = 5;
}  // namespace base_product_service

struct IBaseProductControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xEA85A9E0;
  // 0 with *ready; 1 when no base product with full integration is there.
  virtual oru::result_t IsBaseProductReady(bool* ready) = 0;  // slot 3
  // One of base_product_service, negative for a failed query.
  virtual oru::result_t GetBaseProductServiceState() = 0;  // slot 4
  virtual oru::result_t StartBaseProduct() = 0;            // slot 5

 protected:
  ~IBaseProductControl() = default;
};

}  // namespace vpn
