// VantParamResolver: the product's named parameters ("ApplicationVersion",
// "HardwareId", "token", ...) resolved to the texts of their current values.
// Each parameter is a value source registered at construction that asks
// another logic, the host or Windows at the moment of the request; nothing
// is cached but the interfaces. Names are looked up ignoring case.
//
// Threading: Resolve runs on any thread, concurrently; the tables are fixed
// after construction, the interface slots fill by compare-exchange, the
// started flag is atomic. "token" blocks its caller for up to 10 s.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "contracts/product_info/custom_build_info.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "ipm/ipm_environment.h"
#include "ipm/public/parameter_resolver.h"
#include "portal/public/portal_client.h"

namespace ipm {

extern const product_platform::LogicRegistration kVantParamResolverRegistration;

namespace detail {

// The two resolver interfaces share their slot's name; each reaches its own
// operation of the logic.
struct CheckedResolverEntry : IParameterResolver {
  oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) final {
    return ResolveChecked(name, value);
  }
  virtual oru::result_t ResolveChecked(const oru::string16_t& name, oru::string16_t& value) = 0;

 protected:
  ~CheckedResolverEntry() = default;
};

struct RawResolverEntry : IRawParameterResolver {
  oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) final { return ResolveRaw(name, value); }
  virtual oru::result_t ResolveRaw(const oru::string16_t& name, oru::string16_t& value) = 0;

 protected:
  ~RawResolverEntry() = default;
};

// A required interface the resolver only depends on.
template <oru::iid_t Iid>
struct DependedOn : oru::IObject {
  static constexpr oru::iid_t iid = Iid;

 protected:
  ~DependedOn() = default;
};

}  // namespace detail

// Names compare by the global locale's upper case of each 16-bit unit; a
// proper prefix is less.
struct CaseInsensitiveNameLess {
  bool operator()(const oru::string16_t& a, const oru::string16_t& b) const;
};

class VantParamResolver final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<detail::CheckedResolverEntry>,
          product_platform::Served<detail::RawResolverEntry>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws oru::CheckResultFailedException when the IPM environment cannot
  // be made.
  explicit VantParamResolver(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t ResolveChecked(const oru::string16_t& name, oru::string16_t& value) override;
  oru::result_t ResolveRaw(const oru::string16_t& name, oru::string16_t& value) override;
  void OnDelayedStartup() override;

 private:
  using TextSource = std::function<oru::result_t(oru::string16_t& value)>;
  using NumberSource = std::function<oru::result_t(uint32_t& value)>;

  ~VantParamResolver() override = default;

  void AddText(const char16_t* name, TextSource source);
  void AddNumber(const char16_t* name, NumberSource source);
  TextSource EnvironmentText(const char16_t* variable);

  oru::result_t ApplicationType(oru::string16_t& value);
  oru::result_t ApplicationVersion(oru::string16_t& value);
  oru::result_t ApplicationId(uint32_t& value);
  oru::result_t LocaleText(oru::string16_t& value, bool rebranding_code);
  oru::result_t LicenseOwnership(oru::string16_t& value);
  oru::result_t GlobalProductHotfix(oru::string16_t& value);
  oru::result_t PatchVersion(oru::string16_t& value);
  oru::result_t OsVersion(oru::string16_t& value);
  oru::result_t OsType(uint32_t& value);
  oru::result_t HardwareId(oru::string16_t& value);
  oru::result_t DnxParticipant(uint32_t& value);
  oru::result_t ServiceId(oru::string16_t& value);
  oru::result_t Token(oru::string16_t& value);
  oru::result_t Login(oru::string16_t& value);
  oru::result_t InstallationType(oru::string16_t& value);

  product_platform::InterfaceSlot<detail::DependedOn<0xE2E06DE0>> m_storage;
  product_platform::InterfaceSlot<IProductInformationProvider> m_product_info;
  product_platform::InterfaceSlot<detail::DependedOn<0xA3FCB77F>> m_product_controller;
  product_platform::InterfaceSlot<detail::DependedOn<0xC15E91CF>> m_integration_policy;
  product_platform::InterfaceSlot<hbx::facade::IDeviceInfoProvider> m_device_info;
  product_platform::InterfaceSlot<edition::ICustomBuildInfoProvider> m_custom_build_info;
  product_platform::InterfaceSlot<detail::DependedOn<0x13BDB951>> m_product_state;
  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;
  product_platform::InterfaceSlot<hbx::IMyAccountInfoProvider> m_login;
  product_platform::InterfaceSlot<detail::DependedOn<0xC68E42BA>> m_unused_optional;
  product_platform::InterfaceSlot<hbx::IHbxServiceIdProvider> m_service_id;

  std::atomic<uint8_t> m_started{0};
  oru::objptr_t<IIpmEnvironment> m_environment;
  std::map<oru::string16_t, TextSource, CaseInsensitiveNameLess> m_texts;
  std::map<oru::string16_t, NumberSource, CaseInsensitiveNameLess> m_numbers;
};

}  // namespace ipm
