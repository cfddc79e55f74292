#include "settings_upgrade/legacy_component_registry.h"

#include "core/public/bl_settings.h"
#include "runtime/belvok_root.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/oru_settings_holder_helpers.h"
#include "settings_upgrade/parental_control_upgrade.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

namespace {

constexpr const char* kRegistryFile = "zad_platform/src/bl_lib/upgrade/core/settings_upgrader_base";
constexpr uint32_t kLastGameFixVersion = 13;

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

void UpgradeParCtlLegacySettings(const cSerializable& old_settings, bv_oru::SerializablePtr& out, uint32_t version) {
  ORU_TRACE(Tracer(), 700, << "bl\tUpgrade ParCtl settings");
  UpgradeParentalControlSettings(old_settings, out);
  if (version <= kLastGameFixVersion && out) FixParCtlGameSettings(*out.get());
}

void UpgradeWebToolBarLegacySettings(const cSerializable& old_settings, bv_oru::SerializablePtr& out, uint32_t) {
  ORU_TRACE(Tracer(), 700, << "bl\tUpgrade WebToolBar settings ");
  if (old_settings.GetSerId() == cOldWebToolbarSettings::eIID) UpgradeWebToolbarSettings(old_settings, out);
}

oru::string16_t Text(const char16_t* text) { return oru::string16_t(text); }

}  // namespace

LegacyComponentRegistry::LegacyComponentRegistry() {
  m_components[u"ParCtl"].conversion = &UpgradeParCtlLegacySettings;
  m_components[u"WebToolBar"].conversion = &UpgradeWebToolBarLegacySettings;
}

oru::result_t LegacyComponentRegistry::SetLegacyComponentSettings(const cStringObj& profile_name,
                                                                  const cSerializable* settings, uint32_t version) {
  if (settings == nullptr) return oru::eInvalidArgument;
  Component& component = m_components[TextOf(profile_name)];
  component.version = version;
  return component.settings.Assign(const_cast<cSerializable*>(settings), false);
}

bool LegacyComponentRegistry::HasLegacyComponentSettings(const cStringObj& profile_name) {
  const auto found = m_components.find(TextOf(profile_name));
  return found != m_components.end() && static_cast<bool>(found->second.settings);
}

void LegacyComponentRegistry::RunLegacyComponentUpgrades(cProfileEx& product) {
  for (auto& [name, component] : m_components) {
    const std::string name8 = ToNarrow(name);
    if (!component.conversion) {
      throw UpgradeException(kRegistryFile, __LINE__, oru::eNotSupported, Text(u"Not supported"));
    }
    if (!component.settings) {
      bv_oru::CallBelvokRootFunction(nullptr, 400, "UPGR\tExt upgr: %s settings not uploaded", name8.c_str());
      continue;
    }
    // The same look-up as the holders': the product's children before their subtrees.
    auto* profile = const_cast<cProfileEx*>(FindProfile(product, name8.c_str(), true));
    if (profile == nullptr) {
      bv_oru::CallBelvokRootFunction(nullptr, 400, "UPGR\tExt upgr: profile %s not found", name8.c_str());
      continue;
    }
    bv_oru::SerializablePtr converted;
    component.conversion(*component.settings.get(), converted, component.version);
    if (!converted) {
      // Nothing to carry (web-toolbar settings of another layout).
      bv_oru::CallBelvokRootFunction(nullptr, 400, "UPGR\tExt upgr: %s settings not converted", name8.c_str());
      continue;
    }
    if (!converted->IsBasedOn(cTaskSettings::eIID)) {
      throw UpgradeException(kRegistryFile, __LINE__, oru::eInvalidType, Text(u"Invalid type"));
    }
    const oru::result_t rc = profile->m_cfg.settings.Assign(converted.get(), false);
    if (oru::Failed(rc)) throw UpgradeException(kRegistryFile, __LINE__, rc);
  }
}

}  // namespace bl::upgrade
