/*
 * Reads the user preferences at each delayed start-up event, reduces their news switches to one
 * yes or no and compares that with the current acceptance of the agreement. Only a difference
 * leads to a write, so a start with unchanged switches leaves the acceptance alone. A failure to
 * read the settings or to register the acceptance leaves the handler as an exception.
 */
#include "agreements/non_explicit_agreements_logic.h"

#include "common/agreements.h"
#include "core/framework/logic_declaration.h"
#include "core/public/service_manager.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace agreements {

namespace {

using bl_lib::IDelayedStartupEvents;

// These are handed to the checks as the line to report, in place of __LINE__, so the reported
// numbers stay the same when code here moves.
constexpr uint32_t kSubscribeLine = 20;
constexpr uint32_t kSettingsLine = 47;
constexpr uint32_t kRegisterLine = 64;

struct SubscriptionCheck {
  static void Check(oru::result_t r) { oru::CheckResult(r, kNonExplicitAgreementsLogicSource, kSubscribeLine); }
};

}  // namespace

constinit const product_platform::LogicRegistration kNonExplicitAgreementsLogicRegistration =
    product_platform::DeclareLogic<NonExplicitAgreementsLogic,
                                   product_platform::Requires<product_platform::Id<0xE2E06DE0>>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kNonExplicitAgreementsLogicClassId});

bool NewsSwitchesAccept(const ipm::IpmUserPreferencesSettings& settings) noexcept {
  if (!settings.defaultUserSettings.enableNews || !settings.systemGlobalSettings.enableNews ||
      !settings.systemGlobalSettings.enableSimpleNews) {
    return false;
  }
  // Without user entries the global switches decide alone; one entry with either switch off makes
  // the whole answer false.
  for (const ipm::IpmUserNewsSettings& entry : settings.userSettings) {
    if (!entry.settings.enableNews || !entry.settings.enableSimpleNews) return false;
  }
  return true;
}

NonExplicitAgreementsLogic::NonExplicitAgreementsLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "NonExplicitAgreementsLogic") {}

void NonExplicitAgreementsLogic::OnDelayedStartup() {
  const oru::objptr_t<IServiceManager> manager = oru::GetInterfaceChecked<IServiceManager>(locator());
  ipm::IpmUserPreferencesSettings settings;
  const oru::anydescrptr_holder_t<> holder(
      &settings, oru::SerObjDescriptorImpl<ipm::IpmUserPreferencesSettings>::GetDescriptor(), nullptr);
  if (const oru::result_t rc = manager->GetServiceSettings(ipm::kIpmUserPreferencesServiceClassId, &holder); rc < 0) {
    throw oru::CheckResultFailedException(kNonExplicitAgreementsLogicSource, kSettingsLine, rc,
                                          oru::string16_t(u"There is no news settings!"));
  }
  const bool wanted = NewsSwitchesAccept(settings);
  const oru::string8_t name(kMarketingNewsAgreementName);
  // The comparison works both ways: an accepted agreement with a switch now off also goes on to
  // the write, which withdraws the acceptance.
  if (IsAgreementAccepted(locator(), name) == wanted) return;
  ORU_TRACE(tracer(), 700, << "Will reset " << kMarketingNewsAgreementName << " according to current settings");
  oru::CheckResult(SetAgreementAccepted(locator(), name, wanted), kNonExplicitAgreementsLogicSource, kRegisterLine);
}

}  // namespace agreements
