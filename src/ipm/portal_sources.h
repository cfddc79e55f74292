// The portal client's interfaces the filtering parameters read and the
// portal events they watch, in slot order. Declared here, in this
// subsystem's own namespace, until the portal client publishes them.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace ipm::portal_sources {

struct DeviceInfo {
  oru::string8_t hardwareId;
  oru::string16_t text2;
  uint32_t value3 = 0;
  uint32_t osType = 0;
  oru::string8_t text5;
  oru::string8_t text6;
  oru::string8_t text7;
  oru::string8_t text8;
};

struct IDeviceInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xF6AC6B63;
  virtual oru::result_t GetDeviceInfo(DeviceInfo* info) = 0;  // slot 3

 protected:
  ~IDeviceInfoProvider() = default;
};

struct IHbxStatusProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xBD613266;
  virtual oru::result_t GetHbxStatus(uint32_t* status) = 0;  // slot 3

 protected:
  ~IHbxStatusProvider() = default;
};

struct IHbxUserIdProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x750481EA;
  virtual oru::result_t Reserved3() = 0;                       // slot 3
  virtual oru::result_t Reserved4() = 0;                       // slot 4
  virtual oru::result_t Reserved5() = 0;                       // slot 5
  virtual oru::result_t GetUserId(oru::string8_t* userId) = 0;  // slot 6

 protected:
  ~IHbxUserIdProvider() = default;
};

// The portal status changed; its arguments are not read here.
struct IHbxStatusEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x1F7BA8F8;
  static constexpr oru::iid_t kSubscriptionIid = 0xCF188F03;
  virtual oru::result_t OnHbxStatusChanged(uint32_t status) = 0;  // slot 3

 protected:
  ~IHbxStatusEvents() = default;
};

struct IHbxConnectionStatusEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x069C379E;
  static constexpr oru::iid_t kSubscriptionIid = 0x97C5A15B;
  virtual oru::result_t OnConnectionStatusChanged(uint32_t status) = 0;  // slot 3

 protected:
  ~IHbxConnectionStatusEvents() = default;
};

}  // namespace ipm::portal_sources
