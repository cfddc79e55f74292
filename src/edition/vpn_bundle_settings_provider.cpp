#include "edition/vpn_bundle_settings_provider.h"

#include <string>

#include "core/framework/logic_declaration.h"
#include "core/persistence/persistent_param.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace edition {
namespace {

constexpr const char* kBundleNodeName = "bl.BundleStandaloneStorage";
constexpr uint32_t kNoPersistentType = 0xFFFFFFFF;

std::string Narrow(const oru::string16_t& text) {
  std::string narrow;
  for (const char16_t c : text.view()) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

}  // namespace

constinit const product_platform::LogicRegistration kVpnBundleSettingsProviderRegistration =
    product_platform::DeclareLogic<VpnBundleSettingsLogic,
                                   product_platform::Requires<bl::IPersistentStorage, IBaseProductType>>(
        {.clsid = kVpnBundleSettingsProviderLogicId});

int32_t BundleCodeOf(const oru::string16_t& text, oru::ITracer* tracer) {
  if (text.view() == std::u16string_view(u"standalone")) return 0;
  uint32_t number = 0;  // a name not in the table counts as 0
  static_cast<void>(VpnBundleSettingsProvider::ParseBundleProductType(text.view(), &number));
  switch (number) {
    case 2:
      return 1;
    case 1:
      return 2;
    case 3:
      return 8;
    case 6:
      return 65;
    case 8:
      return 81;
    default:
      ORU_TRACE(tracer, 300, << "Unknown bundleProductType: " << Narrow(text));
      return kUnknownBundleType;
  }
}

VpnBundleSettingsLogic::VpnBundleSettingsLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnBundleSettingsProvider") {}

void VpnBundleSettingsLogic::AcquireDependencies() {
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_baseType);
}

oru::result_t VpnBundleSettingsLogic::GetBundleProductType(int32_t* type) {
  try {
    std::lock_guard hold(state_lock());
    oru::Check(m_bundle != nullptr && type != nullptr, kVpnBundleSettingsProviderSource, 52);
    uint32_t value = 0;
    if (!m_bundle->GetInstallationType(&value)) {
      ORU_TRACE(tracer(), 700, << "ReadBundle error");
      *type = kUnknownBundleType;
    } else {
      ORU_TRACE(tracer(), 700, << "ReadBundle value:" << value);
      *type = static_cast<int32_t>(value);
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t VpnBundleSettingsLogic::WriteBundle(int32_t value) {
  try {
    oru::Check(m_bundle != nullptr, kVpnBundleSettingsProviderSource, 70);
    if (!m_bundle->SetInstallationType(static_cast<uint32_t>(value))) {
      ORU_TRACE(tracer(), 700, << "WriteBundleToSettings error");
    } else {
      ORU_TRACE(tracer(), 700, << "WriteBundleToSettings value:" << value);
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

int32_t VpnBundleSettingsLogic::DetermineBundleType() {
  oru::string16_t text(u"standalone");
  oru::string8_t base;
  if (GetInterfaceLazy(m_baseType)->GetBaseProductType(base) == oru::sOk) {
    oru::string16_t wide;
    for (const char c : base.view()) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    text = wide;
  }
  return BundleCodeOf(text, tracer());
}

void VpnBundleSettingsLogic::OnProductStarted(bool) {
  try {
    std::lock_guard hold(state_lock());
    m_bundle = oru::GetInterfaceChecked<IBundleStandaloneStorage>(locator());
    int32_t type = kUnknownBundleType;
    oru::CheckResult(GetBundleProductType(&type), kVpnBundleSettingsProviderSource, 93);
    ORU_TRACE(tracer(), 700, << "BundleProductType is " << type);
    if (type != kUnknownBundleType) return;
    bl::PersistentParam<uint32_t> persistent;
    persistent.Create(GetInterfaceLazy(m_storage), "", "BundleProductType", kNoPersistentType, tracer());
    const uint32_t earlier = persistent.Get();
    const int32_t value = earlier != kNoPersistentType ? static_cast<int32_t>(earlier) : DetermineBundleType();
    oru::CheckResult(WriteBundle(value), kVpnBundleSettingsProviderSource, 101);
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t VpnBundleSettingsLogic::Upgrade(oru::IStorageSet* old_storages, oru::IStorageSet* new_storages) {
  try {
    ORU_TRACE(tracer(), 700, << "Start bundle storage upgrade");
    oru::Check(old_storages != nullptr && new_storages != nullptr, kVpnBundleSettingsProviderSource, 110);
    oru::objptr_t<oru::IStorage> source;
    if (old_storages->GetStorage(bl_storage::kBundleStandaloneStorageClassId, source.put()) < 0 || !source) {
      return oru::sOk;
    }
    oru::objptr_t<oru::IStorage> target;
    if (new_storages->GetStorage(bl_storage::kBundleStandaloneStorageClassId, target.put()) < 0 || !target) {
      return oru::sOk;
    }
    ORU_TRACE(tracer(), 700, << "Found " << kBundleNodeName << " in both old and new storage");
    oru::CheckResult(bl::CopyStorageTree(source.get(), target.get()), kVpnBundleSettingsProviderSource, 121);
    ORU_TRACE(tracer(), 700, << "Bundle storage upgraded");
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace edition
