/*
 * Reports patch results along two paths. An install event is turned into one structure and sent at
 * once, whether the patch succeeded or not. An initialization event instead walks the downloaded
 * patches and posts an error record for each failed patch and for its failed items, all through
 * one ErrorWatchSender that lives for that walk. Both handlers pass exceptions to
 * ManageCurrentException rather than letting them out to the event source.
 */
#include "statistics/patch_install_statistics_sender.h"

#include <string>
#include <utility>

#include "common/environment_variables.h"
#include "common/statistics_sender.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "platform_utils/guid_utils.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/error_watch_sender.h"
#include "updates/public/patch_install_statistics.h"
#include "updates/public/patch_manager.h"

namespace statistics {

namespace {

// The product information for statistics: the product-information provider
// reads its facts from the task manager and the host, so no operation
// calls it and the logic goes without it.
constexpr uint32_t kProductInformationIid = 0xB5BBE138;

// Shared by all records posted here; error_system (1 patch, 2 file, 3 registry, 4 settings) tells
// them apart.
constexpr uint32_t kErrorTypePatch = 7;

using oru::detail::HexValue32;

// The line is a number written at the call, so moving code does not change what the trace shows.
void TraceFailed(oru::ITracer* tracer, oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(tracer, kPatchInstallStatisticsSenderSource, line, expression, rc);
}

}  // namespace

PatchInstallStatisticsSender::PatchInstallStatisticsSender(product_platform::LogicContext* context,
                                                           SourcesFactory sources)
    : LogicImpl(context, "PatchInstallStatisticsSender"), m_sources(std::move(sources)) {}

void PatchInstallStatisticsSender::AcquireDependencies() {
  GetInterfaceLazy(m_update_state);
  void* raw = nullptr;
  // Optional, as in the registration's MayUse entry: without an implementer the pointer stays
  // null, a trace is written and start-up goes on.
  GetOptionalInterface(kProductInformationIid, &raw);
  m_productInformation = oru::objptr_t<oru::IObject>(static_cast<oru::IObject*>(raw));
  if (raw == nullptr) ORU_TRACE(tracer(), 700, << "No implementer of " << HexValue32(kProductInformationIid));
}

oru::result_t PatchInstallStatisticsSender::OnPatchInstalled(const oru::string16_t&, const updates::MspPackage& record,
                                                             const oru::string16_t& previous_patch,
                                                             oru::result_t result, uint32_t installer_error) {
  try {
    updates::PatchInstallStatistics statistics;
    statistics.patchId = platform_utils::StringToGuid(record.patch_code.c_str());
    // A first patch has no predecessor, so previousPatchId then keeps its default instead of being
    // parsed from empty text.
    if (!previous_patch.empty()) statistics.previousPatchId = platform_utils::StringToGuid(previous_patch.c_str());
    statistics.installResult = result;
    statistics.errorCode = installer_error;
    StatisticsSender sender(locator());
    const oru::result_t sent = sender.Send(statistics);
    // The send status is only traced; the event still gets sOk, and just an exception changes the
    // returned code.
    if (sent != 1) ORU_TRACE(tracer(), 700, << "PatchInstallStatistics was sent. Status: " << HexValue32(sent));
  } catch (...) {
    return ManageCurrentException();
  }
  return oru::sOk;
}

void PatchInstallStatisticsSender::OnInitialization(void*) {
  try {
    SendDownloadedPatches();
  } catch (...) {
    ManageCurrentException();
  }
}

// The record is taken by value, so completing it leaves the caller's copy alone. Completion has to
// come before the post, which sends the filled-in fields.
oru::result_t PatchInstallStatisticsSender::Send(ErrorWatchSender& sender, updates::ErrorInfo record) {
  oru::string16_t root;
  environment::ExpandString(*this, &root, u"%UpdateRoot%", u"");
  CompleteAndTraceErrorInfo(tracer(), std::move(root), GetInterfaceLazy(m_update_state), record);
  return PostWithFunctor(sender, record);
}

void PatchInstallStatisticsSender::SendDownloadedPatches() {
  // Without an injected factory the product's own sources are used. The provider is refreshed
  // before the sender gets it, and its result is not checked, so a failed refresh does not stop
  // the reports.
  auto provider = std::make_shared<ProductInfoProvider>(m_sources ? m_sources() : MakeProductInfoSources());
  provider->Refresh();
  ErrorWatchSender sender(locator(), provider, true);

  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(updates::IPatchManager::iid, 0, &raw);
  // Success with a null pointer is treated as a missing interface, so the cast below gets a real
  // manager.
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(rc)) {
    TraceFailed(tracer(), rc, 96, "oru::GetInterface(GetServiceLocator(), patchManager.Ref())");
    return;
  }
  const oru::objptr_t<updates::IPatchManager> manager(static_cast<updates::IPatchManager*>(raw));
  std::vector<updates::PatchRecord> patches;
  rc = manager->EnumDownloadedPatches(&patches);
  if (oru::Failed(rc)) {
    TraceFailed(tracer(), rc, 97, "patchManager->EnumDownloadedPatches(patches)");
    return;
  }
  // Builds and posts one record. A failed post is traced under 300 instead of 700 and does not end
  // the walk, so later failures are still reported.
  auto post = [&](uint32_t system, oru::result_t detail, oru::string16_t text, const char* what) {
    updates::ErrorInfo record;
    record.error_type = kErrorTypePatch;
    record.error_system = system;
    record.error_detail = static_cast<uint32_t>(detail);
    record.error_info = std::move(text);
    const oru::result_t status = Send(sender, record);
    ORU_TRACE(tracer(), oru::Failed(status) ? 300 : 700,
              << what << " error code (" << HexValue32(detail)
              << ") for ErrorInfo was sent. Status: " << HexValue32(status));
  };
  for (const updates::PatchRecord& patch : patches) {
    updates::PatchInformation information;
    // A patch whose information cannot be read is skipped without ending the loop.
    if (oru::Failed(manager->GetPatchInformation(patch, &information))) continue;
    // Items are looked at only under a failed patch. One with two failed files and one failed
    // registry item gives four records, with systems 1, 2, 2 and 3.
    if (!oru::Failed(information.result)) continue;
    post(1, information.result, oru::string16_t(), "Patch install");
    for (const updates::PatchFileItem& item : information.installed.files) {
      if (oru::Failed(item.result)) post(2, item.result, item.target, "FilePatch");
    }
    for (const updates::PatchRegistryItem& item : information.installed.registry) {
      if (!oru::Failed(item.result)) continue;
      // Key and value are joined into one text: key "Software\Demo" with value "Run" becomes
      // "[Software\Demo]/Run".
      oru::string16_t text = u"[";
      text += oru::text::MultiByteToUtf16(item.key);
      text += u"]/";
      text += oru::text::MultiByteToUtf16(item.value);
      post(3, item.result, text, "RegistryPatch");
    }
    for (const updates::PatchSettingsItem& item : information.installed.settings) {
      if (oru::Failed(item.result)) post(4, item.result, oru::text::MultiByteToUtf16(item.text), "SettingsPatch");
    }
  }
}

// Being constinit, it is ready before any dynamic initialization runs. The required and optional
// entries must stay in step with what AcquireDependencies fetches.
constinit const product_platform::LogicRegistration kPatchInstallStatisticsSenderRegistration =
    product_platform::DeclareLogic<PatchInstallStatisticsSender, product_platform::Requires<updates::IUpdateState>,
                                   product_platform::MayUse<product_platform::Id<kProductInformationIid>>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kPatchInstallStatisticsSenderClassId});

}  // namespace statistics
