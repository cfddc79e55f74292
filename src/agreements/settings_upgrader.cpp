#include "agreements/settings_upgrader.h"

#include "agreements/agreements_text.h"
#include "runtime/result.h"

namespace licensing::agreements {

namespace {
constexpr const char* kName = "licensing::agreements::SettingsUpgrader::Upgrade";
constexpr char16_t kSettingsName[] = u"AgreementsManager";
}  // namespace

SettingsUpgrader::SettingsUpgrader(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

oru::result_t SettingsUpgrader::Upgrade(uint32_t, IUpgradeSettingsSource*, IUpgradeSettingsSource* source,
                                        IUpgradeSettingsTarget* target) {
  return AgreementsBoundary(tracer(), kName, [&] {
    AGR_TRACE(tracer(), 700, << kName);
    if (source == nullptr || target == nullptr) return oru::eInvalidArgument;
    const oru::string16_t name(kSettingsName);
    oru::anydescrptr_holder_t<> settings;
    const oru::result_t got = source->GetServiceSettings(name, &settings);
    if (got < 0) {
      AGR_TRACE(tracer(), 300, << "Failed to get settings for "
                               << "AgreementsManager"
                               << " (" << oru::detail::MakeResultFormatter(got) << ")");
      return got;
    }
    const oru::result_t set = target->SetServiceSettings(name, settings);
    if (set < 0) {
      AGR_TRACE(tracer(), 300, << "Failed to set settings for "
                               << "AgreementsManager"
                               << " (" << oru::detail::MakeResultFormatter(set) << ")");
      return set;
    }
    return oru::sOk;
  });
}

}  // namespace licensing::agreements
