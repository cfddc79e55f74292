// Doubles of what the in-product parameter resolver asks its core for: the
// product's information, the device, the hotfix, the signed-in account, the
// service id, and interfaces it only depends on.
#pragma once

#include <cstdint>

#include "ipm/vant_param_resolver.h"
#include "runtime/object_impl.h"

namespace ipm::test {

class ProductInfoDouble final : public oru::UncountedObjectImpl<IProductInformationProvider> {
 public:
  oru::result_t GetProductType(oru::string16_t& type) override {
    type = u"vant";
    return 0;
  }
  oru::result_t GetProductName(oru::string16_t& name) override {
    name = u"Product";
    return 0;
  }
  oru::result_t GetProductVersion(oru::string16_t& version) override {
    version = u"21.3.10.391";
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

class DeviceInfoDouble final : public oru::UncountedObjectImpl<hbx::facade::IDeviceInfoProvider> {
 public:
  oru::result_t GetDeviceInfo(hbx::facade::DeviceInfo* info) override {
    if (answer < 0) return answer;
    info->hardwareId = oru::string8_t(hardware_id.c_str(), static_cast<uint32_t>(hardware_id.size()));
    info->osType = os_type;
    return 0;
  }
  oru::result_t answer = 0;
  std::string hardware_id = "HW-1";
  uint32_t os_type = 1;

 protected:
  void DeleteThis() override {}
};

// The hotfix logic until its own lands: slot 4 is the text after the last '.'.
class HotfixDouble final : public oru::UncountedObjectImpl<IProductHotfix> {
 public:
  oru::result_t GetHotfixVersion(oru::string16_t& version) override {
    version = oru::string16_t(hotfix.c_str());
    return 0;
  }
  bool IsServiceUsingLatestBinaries() override { return false; }
  oru::result_t GetHotfixNumber(oru::string16_t& number) override {
    const size_t dot = hotfix.rfind(u'.');
    const std::u16string patch = dot == std::u16string::npos ? hotfix : hotfix.substr(dot + 1);
    number = oru::string16_t(patch.c_str());
    return 0;
  }
  std::u16string hotfix = u"21.3.10.391.7";

 protected:
  void DeleteThis() override {}
};

class LoginDouble final : public oru::UncountedObjectImpl<hbx::IMyAccountInfoProvider> {
 public:
  oru::result_t GetMyAccountLogin(oru::string16_t* login) override {
    *login = u"user@example.invalid";
    return 0;
  }
  oru::result_t SetMyAccountLogin(const oru::string16_t&) override { return oru::eNotImplemented; }
  oru::result_t SetMyAccountLoginIfEmpty(const oru::string16_t&) override { return oru::eNotImplemented; }

 protected:
  void DeleteThis() override {}
};

class ServiceIdDouble final : public oru::UncountedObjectImpl<hbx::IHbxServiceIdProvider> {
 public:
  oru::result_t GetServiceId(oru::string16_t* id) override {
    *id = u"1104";
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

// A required interface the resolver only depends on (the base-product
// controller among them, until its logic lands).
template <oru::iid_t Iid>
class DependedOnDouble final : public oru::UncountedObjectImpl<detail::DependedOn<Iid>> {
 protected:
  void DeleteThis() override {}
};

}  // namespace ipm::test
