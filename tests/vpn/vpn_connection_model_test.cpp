/*
 * Calls the text and default-value functions of the VPN model directly, with no logic, host or
 * event sinks. The formatted texts are compared literally, so a change of wording, order or tabs
 * in a formatter fails here. Most defaults are fixed, but a default request's time limit depends
 * on the product environment at the moment of the call, so its test sets a variable before each
 * request.
 */
#include "vpn/vpn_connection_model.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/product_environment_values.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {
namespace {

// The size check must come first: the subtraction is unsigned, so for a text shorter than the
// ending it would wrap and compare would throw std::out_of_range.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A default connection info prints region "optimal" beside "Optimal region: no", so that word
// stands for an empty region string and not for the flag.
TEST(VpnConnectionModelTest, TextFormsAndDefaults) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {StateName(5), "Unknown"},
      {StateName(vpn_state::kTrafficLeakPrevention), "TrafficLeakPrevention"},
      {StateReasonName(12), "Unknown"},
      {StateReasonName(1), "Unknown"},
      {StateReasonName(vpn_state_reason::kVpnAuthorizationError), "VpnAuthorizationError"},
      {ActionReasonName(0), "Unknown"},
      {ActionReasonName(11), "Unknown"},
      {ActionReasonName(12), "Unknown"},
      {ActionReasonName(23), "Unknown"},
      {ActionReasonName(vpn_action_reason::kRestoreConnection), "RestoreConnection"},
      {ActionReasonName(vpn_action_reason::kStartFromOtherProduct), "StartFromOtherProduct"},
      {InfoText(VpnConnectionInfo{}),
       "\n\t\tState: Disconnected\n\t\tState reason: ClientRequest\n\t\tAction reason: Unknown\n\t\tRegion: optimal"
       "\n\t\tOptimal region: no\n\t\tTraffic leak prevention mode: no\n\t\tConnection created: no"
       "\n\t\tState was Connected: no"},
      {AttemptText(VpnConnectionAttempt{3, oru::string8_t("de")}), "Connection attempt started: number = 3, region = de"},
      {AttemptText(VpnConnectionAttempt{}), "Connection attempt started: number = 0, region = optimal"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);

  VpnConnectionInfo info;
  info.region = "fr";
  info.connectionCreated = true;
  const std::string text = InfoText(info);
  EXPECT_NE(text.find("\n\t\tRegion: fr"), std::string::npos);
  EXPECT_NE(text.find("\n\t\tConnection created: yes"), std::string::npos);
}

// The rows share one environment, so values carry over. The third row empties the assembly name
// again and brings the limit back to 30000, which shows that the 90000 of the fourth row comes
// from the mask alone.
TEST(VpnConnectionModelTest, ADefaultRequestHasTheEnvironmentsTimeLimit) {
  oru::test::ProductEnvironmentValues environment;
  const struct {
    const char16_t* name;
    const char16_t* value;
    int32_t limit;
  } cases[] = {
      {u"AutotestFacadeAssembly", u"", 30000},
      {u"AutotestFacadeAssembly", u"facade.dll", 90000},
      {u"AutotestFacadeAssembly", u"", 30000},
      {u"SkipRemoteConnectionCheckMask", u"1", 90000},
  };
  for (const auto& c : cases) {
    environment.Set(c.name, c.value);
    const VpnConnectRequest request = DefaultConnectRequest();
    EXPECT_EQ(request.timeLimit, c.limit);
    EXPECT_TRUE(EndsWith(RequestText(request), "\n\t\tTime limit: " + std::to_string(c.limit) + " ms"));
    EXPECT_TRUE(request.region.empty());
    EXPECT_EQ(request.actionReason, 0u);
    EXPECT_FALSE(request.shouldReconnect);
  }
  // The mask is still set to "1" here, yet a plain VpnConnectRequest{} prints 30000: the struct's
  // own default ignores the environment, and only DefaultConnectRequest consults it.
  EXPECT_EQ(RequestText(VpnConnectRequest{}),
            "\n\t\tRegion: optimal\n\t\tAction reason: Unknown\n\t\tShould reconnect: no\n\t\tTime limit: 30000 ms");
}

TEST(VpnClientSettingsTest, TheDefaultRecord) {
  VpnClientSettings settings;
  // The entry added beforehand shows that the defaults function empties a list already filled, not
  // just that a new record starts empty.
  settings.wifiNetworks.push_back({});
  VpnClientSettingsDefaults(settings);
  EXPECT_TRUE(settings.autoStartup);
  EXPECT_TRUE(settings.secondFlag);
  EXPECT_TRUE(settings.useRecommendedSettings);
  EXPECT_FALSE(settings.trafficLeakPrevention);
  for (const VpnActionSettings* action : {&settings.startupConnection, &settings.insecureNetworks}) {
    EXPECT_FALSE(action->enabled);
    EXPECT_TRUE(action->notify);
    EXPECT_EQ(action->action, vpn_network_action::kDefault);
    EXPECT_TRUE(action->region.empty());
  }
  EXPECT_TRUE(settings.wifiNetworks.empty());
  EXPECT_TRUE(settings.insecureNetworkKinds.empty());
  EXPECT_TRUE(settings.userSelectedRegion.empty());
  EXPECT_EQ(kVpnClientSettingsDescriptor.serid, 0xBB10133Au);
  EXPECT_EQ(kVpnClientSettingsV1Descriptor.serid, 0xF205167Bu);
}

}  // namespace
}  // namespace vpn
