// HbxDeviceInfoProvider (class id 0xBF3C4CF3): this computer as the portal
// knows it: a stable hardware id, the computer's name, the operating system
// and the product's PPCS id. Computed on the first request and then served
// from a cache; a fixed hardware id can be injected through the registry on
// the maker's automatic-test machines.
//
// Threading: any thread. Everything below the base is guarded by the logic's
// state lock; concurrent first callers compute the record once.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "portal/public/portal_client.h"
#include "runtime/basic_string.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxDeviceInfoProviderClassId = 0xBF3C4CF3;
inline constexpr const char* kHbxDeviceInfoProviderSource = "zad_platform/src/hbx/hbx_device_info_provider";
inline constexpr const char16_t kTestHardwareIdKey[] = u"Software\\MorvaneLab\\ZTR21.3\\Data";
inline constexpr const char16_t kTestHardwareIdValue[] = u"FakeHardwareId4ATests";

extern const product_platform::LogicRegistration kHbxDeviceInfoProviderRegistration;

// The hardware id of three components: bytes 2 to 15 of the MD5 digest of
// their concatenation, as {FFFExxxx-...} when the second and third are both
// empty, else {FFFFxxxx-...}.
oru::string8_t HardwareIdOf(const oru::string8_t& first, const oru::string8_t& second, const oru::string8_t& third);

class HbxDeviceInfoProvider final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IHbxDeviceTypeSettings, product_platform::listing::kExclusive>,
          product_platform::Served<facade::IDeviceInfoProvider>> {
 public:
  // Reads the test hardware id; a test value without the test-environment
  // check in the locator throws oru::CheckResultFailedException.
  explicit HbxDeviceInfoProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t SetDeviceType(uint32_t type) override;
  oru::result_t GetDeviceInfo(facade::DeviceInfo* info) override;

 private:
  ~HbxDeviceInfoProvider() override = default;

  void FillTestModeHardwareId();
  // False when the machine's components cannot be asked at all.
  bool GetHardwareId(oru::string8_t* id);
  oru::string16_t DeviceName();

  facade::DeviceInfo m_cached;
  bool m_has_cached = false;
  uint32_t m_device_type = 1;
  oru::string8_t m_test_hardware_id;
};

}  // namespace hbx
