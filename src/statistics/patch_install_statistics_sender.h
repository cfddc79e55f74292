// PatchInstallStatisticsSender (class id 0x89E69446): every patch the patch
// watcher applies becomes a PatchInstallStatistics structure, when the host's
// send checker wants it; and at every statistics trigger (0x0CFFE8A9) each
// failed downloaded patch of the host's patch manager, and each of its failed
// file, registry and settings items, becomes an error-information record for
// the Error Watch sender. It lives beside the Error Watch sender it posts
// through.
//
// Threading: both events are handled on the firing thread; nothing is kept
// between calls.
#pragma once

#include <functional>
#include <memory>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "statistics/product_info_provider.h"
#include "updates/public/error_info.h"
#include "updates/public/patch_watcher.h"
#include "updates/public/update_state.h"

namespace statistics {

inline constexpr oru::clsid_t kPatchInstallStatisticsSenderClassId = 0x89E69446;
inline constexpr const char* kPatchInstallStatisticsSenderSource =
    "zad_platform/src/bl_lib/logic/patches/patch_install_statistics_sender";

extern const product_platform::LogicRegistration kPatchInstallStatisticsSenderRegistration;

class ErrorWatchSender;

class PatchInstallStatisticsSender final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IInitializationEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<updates::IPatchInstallEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  using SourcesFactory = std::function<std::unique_ptr<ProductInfoSources>()>;

  // The product's own, over the host's sources.
  explicit PatchInstallStatisticsSender(product_platform::LogicContext* context)
      : PatchInstallStatisticsSender(context, nullptr) {}
  PatchInstallStatisticsSender(product_platform::LogicContext* context, SourcesFactory sources);

  void AcquireDependencies() override;

  void OnInitialization(void*) override;
  oru::result_t OnInstallStarting(uint32_t) override { return oru::sOk; }
  oru::result_t OnInstallFinished(uint32_t) override { return oru::sOk; }
  oru::result_t OnPatchInstalled(const oru::string16_t& package, const updates::MspPackage& record,
                                 const oru::string16_t& previous_patch, oru::result_t result,
                                 uint32_t installer_error) override;

  // Completes the record's common fields, traces it and posts it.
  oru::result_t Send(ErrorWatchSender& sender, updates::ErrorInfo record);

 private:
  ~PatchInstallStatisticsSender() override = default;

  void SendDownloadedPatches();

  SourcesFactory m_sources;
  product_platform::InterfaceSlot<updates::IUpdateState> m_update_state;
  // Fetched at start and kept; null when the product has none.
  oru::objptr_t<oru::IObject> m_productInformation;
};

}  // namespace statistics
