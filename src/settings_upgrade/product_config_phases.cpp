#include "settings_upgrade/product_config_phases.h"

#include <string>

#include "core/public/profile_structures.h"
#include "core/public/query_profile_by_name.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/public/belvok_registry.h"
#include "settings_upgrade/public/trusted_urls.h"
#include "settings_upgrade/registry_loader.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr const char* kFile = "zad_platform/src/bl_lib/upgrade/core/settings_upgrader_base";
constexpr uint32_t kTmGetProfileInfo = 2;
constexpr uint32_t kTmSetProfileState = 7;
constexpr uint32_t kStateStart = 1;
constexpr uint32_t kStateStop = 4;

void ThrowUpgrade(result_t rc, uint32_t line) { throw UpgradeException(kFile, line, rc); }

result_t Tm(belvok::ObjectRef* task_manager, uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
            uintptr_t a4) {
  if (task_manager == nullptr) return oru::eInvalidArgument;
  const uintptr_t answer =
      belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, slot)(task_manager, a0, a1, a2, a3, a4, 0);
  return static_cast<result_t>(static_cast<uint32_t>(answer));
}

uint32_t ProtectionState(belvok::ObjectRef* task_manager, uint32_t line) {
  cProfileEx profile;
  const result_t rc = Tm(task_manager, kTmGetProfileInfo, reinterpret_cast<uintptr_t>("Protection"),
                         reinterpret_cast<uintptr_t>(&profile), 0, 0, 0);
  if (oru::Failed(rc)) ThrowUpgrade(rc, line);
  return profile.state;
}

result_t SetProtectionState(belvok::ObjectRef* task_manager, uint32_t state) {
  return Tm(task_manager, kTmSetProfileState, reinterpret_cast<uintptr_t>("Protection"), state, 0,
            static_cast<uintptr_t>(-1), 0);
}

}  // namespace

oru::objptr_t<IProductConfig> ExportBelvokSettings(ISettingsTree& old_tree, oru::IStorage* oru_settings) {
  FrameworkObject registry;
  result_t rc = CreateEmptyRegistry(&registry);
  if (oru::Succeeded(rc)) rc = SetObjectUint32(registry.get(), belvok::kPropertyRegistryReadOnly, 0);
  if (oru::Succeeded(rc)) rc = FinishObject(registry.get());
  if (oru::Failed(rc)) ThrowUpgrade(rc, __LINE__);
  rc = old_tree.SelectNode(u"Product");
  if (oru::Failed(rc)) ThrowUpgrade(rc, __LINE__);
  rc = old_tree.ExportNode(registry.get());
  if (oru::Failed(rc)) ThrowUpgrade(rc, __LINE__);
  IBelvokSettingsExporter* raw = nullptr;
  rc = oru::GetInterface<IBelvokSettingsExporter>(bv_oru::GetHostServiceLocator(), &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kFile, __LINE__, rc);
  const oru::objptr_t<IBelvokSettingsExporter> exporter(raw);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: BelvokSettingsExporter start");
  IProductConfig* made = nullptr;
  rc = exporter->ExportSettings(registry.get(), oru_settings, &made);
  oru::objptr_t<IProductConfig> config(made);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: BelvokSettingsExporter finished, result = 0x%X",
                                 static_cast<unsigned>(rc));
  if (oru::Failed(rc)) config.reset();
  return config;
}

void ExportPersistentData(oru::IStorage* persistent_data) {
  if (persistent_data == nullptr) return;
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: PersistentDataExporter start");
  IPersistentDataExporter* raw = nullptr;
  result_t rc = oru::GetInterface<IPersistentDataExporter>(bv_oru::GetHostServiceLocator(), &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kFile, __LINE__, rc);
  const oru::objptr_t<IPersistentDataExporter> exporter(raw);
  rc = exporter->ApplyPersistentData(persistent_data);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: PersistentDataExporter finished, result = 0x%X",
                                 static_cast<unsigned>(rc));
}

void ApplyProductConfigPhase(IProductConfig& config, uint32_t import_mode, const UpgradeNameSet& skip,
                             const UpgradeNameSet& upgraded_belvok_profiles, belvok::ObjectRef* task_manager) {
  const uint32_t before = ProtectionState(task_manager, __LINE__);
  const result_t rc = ApplyProductConfig(config, skip, upgraded_belvok_profiles);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kFile, __LINE__, rc);
  const uint32_t after = ProtectionState(task_manager, __LINE__);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tProtection profile state before upgrade = %u", before);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tProtection profile state after upgrade = %u", after);
  if (import_mode != kImportModeSettingsImport || before != 0 || after == 0) return;
  bv_oru::CallBelvokRootFunction(nullptr, 500,
                                 "UPGR\tPerforming stop-start for profile Protection as a CRUTCH for problem of "
                                 "non-recursive start of parent profile, when starting child task");
  const result_t stopped = SetProtectionState(task_manager, kStateStop);
  if (oru::Failed(stopped)) ThrowUpgrade(stopped, __LINE__);
  static_cast<void>(SetProtectionState(task_manager, kStateStart));
}

cProfileEx* FindChildProfile(cProfileEx& profile, const char* name) {
  for (uint32_t i = 0; i < profile.m_children.m_items.size(); ++i) {
    cProfileExPtr& child = profile.m_children.m_items[i];
    if (!child.holder || !child.holder->IsBasedOn(cProfileEx::eIID)) continue;
    auto* found = static_cast<cProfileEx*>(child.holder.get());
    if (bv_oru::QueryProfileByName(found->sName, name)) return found;
  }
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tNot found %s", name);
  return nullptr;
}

void TransferTrustedUrls(cProfileEx& product, IProductConfig& config) {
  oru::anydescrptr_holder_t<> held;
  const result_t rc = config.GetServiceConfig(oru::string16_t(kTrustedUrlsServiceName), &held);
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(oru::detail::GetModuleTracerHolder().get(), kFile, __LINE__, "productConfig.GetServiceConfig(TrustedUrlsServiceName, holder)", rc);
    return;
  }
  // An old product without the service's settings has nothing to move.
  if (held.empty()) return;
  const TrustedUrls* urls = held.get<TrustedUrls>();
  if (urls == nullptr) {
    throw oru::InvalidArgumentException(kFile, __LINE__,
                                        oru::string16_t(u"Containted serializable doesn`t match the requested one"));
  }
  if (!urls->UseTrustedSites && urls->urls.empty()) return;
  bv_oru::CallBelvokRootFunction(nullptr, 700, "UPGR\tTry to transfer traffic_monitor.TrustedUrls from service to task");
  cProfileEx* protection = FindChildProfile(product, "Protection");
  if (protection == nullptr) return;
  cProfileEx* httpscan = FindChildProfile(*protection, "httpscan");
  if (httpscan == nullptr) return;
  cSerializable* settings = httpscan->m_cfg.settings.get();
  if (settings == nullptr || !settings->IsBasedOn(cHttpScanSettings::eIID)) return;
  auto& task = *static_cast<cHttpScanSettings*>(settings);
  bv_oru::CallBelvokRootFunction(nullptr, 700, "UPGR\tSet UseTrustedSites to %u", urls->UseTrustedSites ? 1u : 0u);
  task.UseTrustedSites = urls->UseTrustedSites ? 1 : 0;
  for (const TrustedUrlEntry& entry : urls->urls) {
    cStringObj url;
    const std::u16string text(entry.url.data(), entry.url.size());
    if (oru::Failed(url.assign_utf16(text.c_str()))) throw oru::CheckResultFailedException(kFile, __LINE__, oru::eOutOfMemory);
    cTrustedUrlRecord* found = nullptr;
    for (cTrustedUrlRecord& record : task.trustedUrls) {
      if (FrameworkNamesEqual(record.url, url)) {
        found = &record;
        break;
      }
    }
    if (found == nullptr) {
      found = task.trustedUrls.Append();
      if (found == nullptr) throw oru::CheckResultFailedException(kFile, __LINE__, oru::eOutOfMemory);
      if (oru::Failed(bv_oru::CopyString(found->url, url))) {
        throw oru::CheckResultFailedException(kFile, __LINE__, oru::eOutOfMemory);
      }
    }
    found->enabled = entry.enabled ? 1 : 0;
  }
  bv_oru::CallBelvokRootFunction(nullptr, 700, "UPGR\tSet %u urls from service to task",
                                 static_cast<unsigned>(urls->urls.size()));
}

}  // namespace bl::upgrade
