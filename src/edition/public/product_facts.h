// Small product facts: the product's environment variables, the machine
// signature, the product and hotfix versions, and the customer language and
// country of VPN service requests (logic "ProductInfoProvider", 0x189E26A7).
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace edition {

inline constexpr oru::clsid_t kProductInfoProviderLogicId = 0x189E26A7;

struct IProductEnvironment : oru::IObject {
  static constexpr oru::iid_t iid = 0x767D5EBB;
  // The host environment's expansion and its result.
  virtual oru::result_t ExpandEnvironmentVars(const char16_t* text, oru::string16_t* out) = 0;  // slot 3

 protected:
  ~IProductEnvironment() = default;
};

struct IProductInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x082D2BAA;
  // The machine signature, 36 characters in GUID form; a failure is the
  // result.
  virtual oru::result_t GetMachineSignature(oru::string16_t* signature) = 0;  // slot 3
  // The same text; a failure throws oru::CheckResultFailedException.
  virtual oru::string16_t GetMachineSignatureText() = 0;  // slot 4
  // "%ProductVersion%", empty when it cannot be expanded.
  virtual oru::string16_t GetProductVersion() = 0;  // slot 5
  virtual oru::result_t GetHotfixVersion(oru::string16_t* text) = 0;  // slot 6

 protected:
  ~IProductInfo() = default;
};

struct VpnServiceInfo {
  oru::string8_t customerLanguage;
  oru::string8_t customerCountry;
};

struct IVpnServiceInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x8C714756;
  virtual oru::result_t GetVpnServiceInfo(VpnServiceInfo* info) = 0;  // slot 3

 protected:
  ~IVpnServiceInfoProvider() = default;
};

}  // namespace edition
