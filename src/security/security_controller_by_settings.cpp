#include "security/security_controller_by_settings.h"

#include <cstdio>
#include <cstring>

#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "security/public/password_protection.h"
#include "security/settings_field_lookup.h"

namespace halcor_common::secure_desktop {
namespace {

using rcn_settings_compatibility::ICompatibilitySettingsProvider;
using rcn_settings_compatibility::kCompatibilityArgument;

constexpr const char* kControllerSource = "security_controller_impl";
constexpr const char* kHelperSource = "settings_helper";
constexpr const char* kPrefix =
    "[halcor_common::secure_desktop::SecurityController::SecurityControllerBySettings::GetActualReason] ";
constexpr oru::result_t kInvalidType = static_cast<oru::result_t>(0x8000005D);

constexpr const char* kProtectionProfile = "Protection";
constexpr const char* kProtectionComponents[] = {
    "File_Monitoring", "Mail_Monitoring",       "Web_Monitoring",    "httpscan",          "ids",
    "Anti_Spam",       "ParCtl",                "AntiBannerTask",    "Firewall",          "KeyboardAuthorization",
    "ExploitPrevention", "BehaviorDetection", "RemediationEngine", "HipsTask",          "AMSI"};

oru::string16_t Ascii(const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  return oru::string16_t(wide.c_str());
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The held structure as T, copied out; a holder of another id is refused.
template <oru::SerializableStruct T>
T HeldAs(const oru::anydescrptr_holder_t<>& holder) {
  const oru::types::serid_t expected = oru::SerObjTraits<T>::eIID;
  const oru::types::serid_t id = holder.descriptor() != nullptr ? holder.descriptor()->serid : 0;
  if (id != expected || holder.value() == nullptr) {
    throw oru::CheckResultFailedException("meta_info", 23, kInvalidType,
                                          Ascii("invalid type 0x" + Hex(id) + ", expected type 0x" + Hex(expected)));
  }
  return *static_cast<const T*>(holder.value());
}

template <oru::SerializableStruct T>
const T& ReferencedAs(const SettingsReference& settings) {
  if (settings.serid != oru::SerObjTraits<T>::eIID || settings.value == nullptr) {
    throw oru::InvalidArgumentException("anyptr_helpers", 59,
                                        oru::string16_t(u"Containted serializable doesn`t match the requested one"));
  }
  return *static_cast<const T*>(settings.value);
}

template <oru::SerializableStruct T>
T GetCurrentSettingsAs(ICompatibilitySettingsProvider& provider) {
  return HeldAs<T>(settings_helper::GetCurrentSettings(provider, oru::SerObjTraits<T>::eIID));
}

bool SameText(const oru::string16_t& a, const oru::string16_t& b) noexcept {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

bool SamePasswordProtection(const product::settings::PasswordProtectionRecord& a,
                            const product::settings::PasswordProtectionRecord& b) noexcept {
  if (!SameText(a.login, b.login) || !SameText(a.passwordHash, b.passwordHash) || !SameText(a.salt, b.salt)) {
    return false;
  }
  if (std::memcmp(a.flags, b.flags, sizeof a.flags) != 0) return false;
  if (a.scopes.size() != b.scopes.size()) return false;
  for (uint32_t i = 0; i < a.scopes.size(); ++i) {
    if (a.scopes[i].id != b.scopes[i].id ||
        std::memcmp(a.scopes[i].flags, b.scopes[i].flags, sizeof a.scopes[i].flags) != 0) {
      return false;
    }
  }
  return true;
}

bool HasProtectionProfile(const std::vector<std::string>& names) noexcept {
  for (const std::string& name : names) {
    if (IsProtectionName(name)) return true;
  }
  return false;
}

}  // namespace

bool IsProtectionName(std::string_view name) noexcept {
  if (name == kProtectionProfile) return true;
  for (const char* component : kProtectionComponents) {
    if (name == component) return true;
  }
  return false;
}

namespace settings_helper {

oru::anydescrptr_holder_t<> GetCurrentSettings(ICompatibilitySettingsProvider& provider, oru::types::serid_t serid) {
  oru::anydescrptr_holder_t<> holder;
  const oru::result_t rc = provider.GetSettings(serid, &holder, kCompatibilityArgument);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kHelperSource, 16, rc);
  return holder;
}

std::vector<std::string> GetProfileNames(ICompatibilitySettingsProvider& provider, oru::types::serid_t serid) {
  oru::types::vector_t<rcn_settings_compatibility::ProfileMapEntry> map;
  const oru::result_t rc = provider.GetProfileMap(&map, kCompatibilityArgument);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kHelperSource, 31, rc);
  std::vector<std::string> names;
  for (const auto& entry : map) {
    if (entry.serid != serid) continue;
    for (const auto& item : entry.items) names.emplace_back(item.profileName.c_str(), item.profileName.size());
    break;
  }
  return names;
}

}  // namespace settings_helper

SecurityControllerBySettings::SecurityControllerBySettings(oru::IServiceLocator* locator)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)), m_tracer(oru::GetInterfaceChecked<oru::ITracer>(locator)) {
  ICompatibilitySettingsProvider* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<ICompatibilitySettingsProvider>(locator, &raw);
  if (oru::Failed(rc) || raw == nullptr) {
    if (raw != nullptr) raw->Release();
    throw oru::CheckResultFailedException(kControllerSource, 210, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  m_provider = oru::objptr_t<ICompatibilitySettingsProvider>(raw);
}

bool SecurityControllerBySettings::IsSwitchingOff(const SettingsReference& settings) {
  using rcn_settings_compatibility::SwitchSettings;
  using rcn_settings_compatibility::TwoFlagSettings;
  if (settings.serid == oru::SerObjTraits<SwitchSettings>::eIID) {
    if (ReferencedAs<SwitchSettings>(settings).state != 0) return false;
    return GetCurrentSettingsAs<SwitchSettings>(*m_provider).state != 0;
  }
  if (settings.serid == oru::SerObjTraits<TwoFlagSettings>::eIID) {
    const TwoFlagSettings& changed = ReferencedAs<TwoFlagSettings>(settings);
    if (changed.first != 0 && changed.second != 0) return false;
    const TwoFlagSettings current = GetCurrentSettingsAs<TwoFlagSettings>(*m_provider);
    return (changed.second == 0 && current.second != 0) || (changed.first == 0 && current.first != 0);
  }
  if (platform::helpers::ReadBoolSetting(m_locator.get(), settings, "enabled")) return false;
  const oru::anydescrptr_holder_t<> current = settings_helper::GetCurrentSettings(*m_provider, settings.serid);
  return platform::helpers::ReadBoolSetting(m_locator.get(), SettingsReference(current), "enabled");
}

int32_t SecurityControllerBySettings::GetActualReason(const SettingsReference& settings) {
  using product::settings::ProductSettings;
  if (settings.serid == oru::SerObjTraits<ProductSettings>::eIID) {
    const ProductSettings current = GetCurrentSettingsAs<ProductSettings>(*m_provider);
    const ProductSettings& changed = ReferencedAs<ProductSettings>(settings);
    if (!SamePasswordProtection(current.passwordProtection, changed.passwordProtection)) {
      ORU_TRACE(m_tracer.get(), 700, << kPrefix << "request to change password protection");
      return kReasonChangePasswordProtection;
    }
  }
  const std::vector<std::string> names = settings_helper::GetProfileNames(*m_provider, settings.serid);
  std::optional<bool> switching_off;
  const auto is_switching_off = [&] {
    if (!switching_off) switching_off = IsSwitchingOff(settings);
    return *switching_off;
  };
  bool some_empty = false;
  for (const std::string& name : names) some_empty = some_empty || name.empty();
  if (some_empty && is_switching_off()) {
    ORU_TRACE(m_tracer.get(), 700, << kPrefix << "request to disable control profile");
    return kReasonChangeSettings;
  }
  if (HasProtectionProfile(names) && is_switching_off()) {
    ORU_TRACE(m_tracer.get(), 700, << kPrefix << "request to disable protection profile");
    return kReasonSwitchOffProtection;
  }
  ORU_TRACE(m_tracer.get(), 700, << kPrefix << "request to change settings");
  return kReasonChangeSettings;
}

}  // namespace halcor_common::secure_desktop
