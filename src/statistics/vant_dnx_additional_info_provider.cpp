/*
 * Answers requests for serialized records that arrive through a registry, one small source object
 * per record id. The constructor gathers the OS record and then registers the sources; each source
 * finds its way back to the logic through a weak reference and calls RequestAdditionalData, which
 * picks the handler by id. Two pieces of state steer the answers: the ready flag set at the
 * delayed start, and the core's stopping state. The registration made in the constructor is undone
 * when the product is going to stop.
 */
#include "statistics/vant_dnx_additional_info_provider.h"

#include <string>
#include <type_traits>

#include "common/additional_info.h"
#include "common/sysinfo.h"
#include "contracts/product_info/bundle_product_type.h"
#include "core/components/additional_data_registry.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/win32_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace dnx {

namespace {

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr uint32_t kDelayedStartLine = 40;
constexpr uint32_t kStopLine = 41;
constexpr uint32_t kMajorLine = 60;
constexpr uint32_t kMinorLine = 61;
constexpr uint32_t kBuildLine = 62;
constexpr uint32_t kTextsLine = 64;
constexpr uint32_t kProductInfoLine = 66;
constexpr int32_t kBundleLine = 240;
constexpr uint32_t kSerializeLine = 250;

// What the registry calls for one id: the request, through a reference that
// does not keep the logic alive.
class AdditionalDataSource final : public oru::ObjectImpl<IAdditionalDataItem> {
 public:
  AdditionalDataSource(product_platform::SelfPtr logic, oru::types::serid_t serid)
      : m_logic(std::move(logic)), m_serid(serid) {}

  // `target` is the byte vector the serialized record goes into.
  oru::result_t Fill(void* target) override {
    if (target == nullptr) return oru::eInvalidArgument;
    // The locked pointer keeps the logic alive until the request returns. Once the logic is gone,
    // a source the registry still holds answers kNotReady.
    const boost::shared_ptr<product_platform::LogicBaseImpl> logic = m_logic.lock();
    if (!logic) return kNotReady;
    // Both casts are unchecked: the source must be built with this provider's own self pointer, as
    // the constructor does, and the caller must pass a vector_t<uint8_t>.
    return static_cast<VantDnxAdditionalInfoProvider*>(logic.get())
        ->RequestAdditionalData(m_serid, static_cast<oru::types::vector_t<uint8_t>*>(target));
  }

 private:
  ~AdditionalDataSource() override = default;
  product_platform::SelfPtr m_logic;
  oru::types::serid_t m_serid;
};

// Reads one field of the cached version structure, chosen by member pointer. The caller passes the
// line, so that a failure tells which of the three fields was being read.
uint32_t VersionField(uint32_t line, uint32_t win32::RTL_OSVERSIONINFOEXW::*field) {
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  oru::CheckResult(sysinfo::GetOsVersionInfoCached(&version), kVantDnxAdditionalInfoProviderSource, line);
  return version->*field;
}

// Each refused subscription names its own line.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    // CheckFor knows two event interfaces. Adding another checked sink to the class stops the
    // build here until it gets a line of its own, instead of being reported under kStopLine.
    static_assert(std::is_same_v<E, bl_lib::IDelayedStartupEvents> ||
                  std::is_same_v<E, bl_lib::IProductGoingToStopEvents>);
    oru::CheckResult(result, kVantDnxAdditionalInfoProviderSource,
                     std::is_same_v<E, bl_lib::IDelayedStartupEvents> ? kDelayedStartLine : kStopLine);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kVantDnxAdditionalInfoProviderRegistration =
    product_platform::DeclareLogic<
        VantDnxAdditionalInfoProvider,
        product_platform::AlsoListed<product_platform::listing::kReceived, ::IAdditionalDataProvider>,
        product_platform::ChecksSubscriptions<SubscriptionCheck>>({.clsid = kVantDnxAdditionalInfoProviderClassId});

OsStatisticInfo MakeOsStatisticInfo() {
  OsStatisticInfo info;
  info.osMajor = VersionField(kMajorLine, &win32::RTL_OSVERSIONINFOEXW::dwMajorVersion);
  info.osMinor = VersionField(kMinorLine, &win32::RTL_OSVERSIONINFOEXW::dwMinorVersion);
  info.build = VersionField(kBuildLine, &win32::RTL_OSVERSIONINFOEXW::dwBuildNumber);
  // These four texts are requested with the others but not stored; only the edition and the
  // service pack go into the record.
  oru::string16_t vendor, family, version, architecture;
  oru::CheckResult(AdditionalInfo::GetOsTexts(&vendor, &family, &version, &info.edition, &architecture,
                                              &info.servicePack),
                   kVantDnxAdditionalInfoProviderSource, kTextsLine);
  AdditionalInfo::OsProductInfo product{};
  oru::CheckResult(AdditionalInfo::LoadCachedProductInfo(&product), kVantDnxAdditionalInfoProviderSource,
                   kProductInfoLine);
  // Architectures 0, 1 and 2 keep their number and every larger one becomes 3; a value of 9, for
  // example, is stored as 3.
  info.processorType = static_cast<uint8_t>(product.processor_architecture <= 2 ? product.processor_architecture : 3);
  info.platformId = product.platform;
  info.osProperties = win32_utils::IsDeviceGuardEnabled() ? 1 : 0;
  return info;
}

// The helper and the OS record are initialized before the body registers anything, because a
// request may come as soon as a source is in the registry. An exception from MakeOsStatisticInfo
// leaves the constructor, so no id is registered in that case.
VantDnxAdditionalInfoProvider::VantDnxAdditionalInfoProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "VantDnxAdditionalInfoProvider"),
      m_helper(std::make_unique<AdditionalInfoProviderHelper>(tracer(), locator(), *this)),
      m_os(MakeOsStatisticInfo()) {
  oru::objptr_t<IAdditionalDataRegistrar> registry;
  // Without a registry the logic still comes into being, just unregistered: m_registration stays
  // -1 and OnProductGoingToStop has nothing to undo.
  if (locator()->GetInterface(IAdditionalDataRegistrar::iid, 0, registry.put_void()) < 0 || !registry) return;
  oru::result_t rc = oru::sOk;
  for (const oru::types::serid_t serid : kAdditionalDataIds) {
    const oru::objptr_t<AdditionalDataSource> source(new AdditionalDataSource(GetSelfPtr(), serid));
    rc = registry->RegisterItem(serid, source.get());
    // The first refusal ends the loop, and its code goes to RegisterSubscription together with the
    // unsubscriber.
    if (oru::Failed(rc)) break;
  }
  // The lambda holds its own reference to the registry, so the registry can still be reached when
  // the ids are removed. Dropping that reference after the first run makes a second run return
  // eUnexpected instead of unregistering again.
  product_platform::Unsubscriber unsubscriber = [registry]() mutable -> oru::result_t {
    if (!registry) return oru::eUnexpected;
    const oru::result_t result =
        registry->UnregisterItems(std::begin(kAdditionalDataIds), std::end(kAdditionalDataIds));
    registry.reset();
    return result;
  };
  RegisterSubscription(rc, std::move(unsubscriber), ::IAdditionalDataProvider::iid, &m_registration,
                       IAdditionalDataRegistrar::iid);
}

bool VantDnxAdditionalInfoProvider::IsStopping() const {
  // A context without a core counts as not stopping.
  return context()->core() != nullptr && context()->core()->IsStopping();
}

void VantDnxAdditionalInfoProvider::OnProductGoingToStop() {
  if (m_registration == -1) return;
  Unsubscribe(&m_registration);
}

oru::result_t VantDnxAdditionalInfoProvider::RequestAdditionalData(oru::types::serid_t serid,
                                                                   oru::types::vector_t<uint8_t>* out) {
  if (out == nullptr) return oru::eInvalidArgument;
  ORU_TRACE(tracer(), 700, << "Additional data for id: " << oru::detail::HexValue32(serid) << " required.");
  // Every handler's exception stays here: the registry's caller gets a code.
  try {
    switch (serid) {
      case 0xEE96BDD1:
        // The user id waits for the delayed start; until then, and again during the stop, the
        // caller gets kNotReady rather than an empty record.
        if (!m_ready.load() || IsStopping()) return kNotReady;
        return m_helper->GetUserIdData(out);
      case 0x224BA655:
        return m_helper->GetHardwareIdData(out);
      case 0x0490077B:
        if (!m_ready.load() || IsStopping()) return kNotReady;
        return ProductRecord(out);
      case 0xBD8F6221:
        // No ready check is needed here: m_os was filled in the constructor, before its source was
        // registered.
        if (IsStopping()) return kNotReady;
        oru::CheckResult(m_helper->SerializeRecord(&m_os, serid, &kOsStatisticInfoDescriptor, out),
                         kVantDnxAdditionalInfoProviderSource, kSerializeLine);
        return oru::sOk;
      default:
        return oru::eNotFound;
    }
  } catch (...) {
    return ManageCurrentException();
  }
}

// Builds the product record from the bundle type. A missing provider or a failed query is traced
// but does not fail the request: the record then carries type 0, still marked as having a value.
oru::result_t VantDnxAdditionalInfoProvider::ProductRecord(oru::types::vector_t<uint8_t>* out) {
  ProductStatisticInfo record;
  int32_t bundle = 0;
  oru::objptr_t<edition::IVpnBundleProvider> provider;
  oru::result_t rc = locator()->GetInterface(edition::IVpnBundleProvider::iid, 0, provider.put_void());
  // A lookup can succeed and yet give no object; turning that into an error keeps the next line
  // from calling through null.
  if (rc >= 0 && !provider) rc = oru::eNoInterface;
  if (rc >= 0) rc = provider->GetBundleProductType(&bundle);
  if (rc < 0) {
    oru::detail::TraceFailedResult(tracer(),
                                   {kVantDnxAdditionalInfoProviderSource, kBundleLine,
                                    "oru::GetInterface(GetServiceLocator(), bundleSettingsProvider.Ref())",
                                    "ORU_SUCCEEDED"},
                                   rc);
    // The failed call may have written to the variable already, so the fallback value is set
    // again.
    bundle = 0;
  }
  // The record has one byte for the type, so only the low byte is kept: 0x102 would be stored as
  // 2.
  record.bundleProductType.value = static_cast<uint8_t>(bundle & 0xFF);
  record.bundleProductType.hasValue = 1;
  oru::CheckResult(m_helper->SerializeRecord(&record, 0x0490077B, &kProductStatisticInfoDescriptor, out),
                   kVantDnxAdditionalInfoProviderSource, kSerializeLine);
  return oru::sOk;
}

}  // namespace dnx
