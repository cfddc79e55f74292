/*
 * Drives AdaptiveStatisticsSender::Send against doubles and reads back the
 * AdaptiveScenarioStatistics record that reaches the recording transport. The fixture hands its
 * doubles to a service locator, SendOne builds a sender on that locator and returns the newest
 * record, and the tests compare its fields with expected values. The trigger id is recomputed here
 * from the machine signature, so the hash input is pinned down byte by byte. Failure cases check
 * that nothing reaches the transport when an input or a service refuses.
 */
#include "vpn/adaptive_statistics_sender.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/statistics_transport_doubles.h"
#include "platform_utils/signature_helper.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "statistics/public/machine_id_service.h"

namespace vpn {
namespace {

using statistics::vpn::AdaptiveScenarioStatistics;

// Supplies a fixed machine id, the same GUID that SignaturePart signs. The two literals must stay
// equal, or the expected hashes no longer match the sender's.
class MachineIdDouble final : public oru::UncountedObjectImpl<statistics::IMachineIdService> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& text, bool) override {
    oru::string16_t* out = &text;
    // Only negative codes count as failures, and they leave the caller's text unwritten.
    if (failure < 0) return failure;
    *out = u"{8F0C3B1E-52A4-4C11-9E0D-6B2F7A9C4D13}";
    return 0;
  }
  oru::result_t failure = 0;

 protected:
  // The double is a fixture member, so releasing it must not free it.
  void DeleteThis() override {}
};

std::array<uint8_t, 32> Sha256(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

class AdaptiveStatisticsSenderTest : public ::testing::Test {
 protected:
  // The checker takes the transport's address, so transport has to be declared before it. The
  // locator is given plain addresses of members that live as long as the fixture.
  AdaptiveStatisticsSenderTest() : checker(&transport) {
    locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    locator.Provide(IMetaInfoProvider::iid, &meta);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(statistics::IMachineIdService::iid, &machine);
    environment.SetVariable(u"Localization", u"en-US");
  }

  // Sends scenario 5 through a fresh sender and returns the last record the transport holds, or
  // null if it holds none. The record is kept alive through `sent`, which the next call
  // overwrites, so finish with one result before asking for another.
  const AdaptiveScenarioStatistics* SendOne(uint32_t user_action, VpnNetworkAction action, bool notify,
                                            const char16_t* trigger = u"cafe", const char* region = "nl") {
    AdaptiveStatisticsSender sender(&locator, &tracer);
    sender.Send(5, VpnActionSettings{oru::string8_t(region), false, notify, action}, user_action,
                oru::string16_t(trigger));
    sent = transport.Sent();
    return sent.empty() ? nullptr : sent.back().get<AdaptiveScenarioStatistics>();
  }

  // The machine signature's first N UTF-16LE bytes (N its length).
  std::vector<uint8_t> SignaturePart() {
    // Each character becomes two bytes, then the buffer is cut to the character count, so only the
    // first half of the signature is left. A signature "ABCD" would give 41 00 42 00.
    const oru::string8_t signature = signature_helper::GetMachineSignature("{8F0C3B1E-52A4-4C11-9E0D-6B2F7A9C4D13}");
    std::vector<uint8_t> wide;
    for (size_t i = 0; i < signature.size(); ++i) {
      wide.push_back(static_cast<uint8_t>(signature[i]));
      wide.push_back(0);
    }
    wide.resize(signature.size());
    return wide;
  }

  oru::test::MemoryTracer tracer;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker;
  oru::test::FakeMetaInfoProvider meta;
  oru::test::FakeEnvironment environment;
  MachineIdDouble machine;
  oru::test::FakeServiceLocator locator;
  std::vector<oru::anydescrptr_holder_t<>> sent;
};

TEST_F(AdaptiveStatisticsSenderTest, ModeAndUserActionFollowTheCallersAnswerAndTheSettings) {
  struct Case {
    uint32_t user_action;
    VpnNetworkAction action;
    bool notify;
    uint32_t mode;
    uint32_t mapped;
  };
  // A nonzero answer gives mode 2 whatever the settings say. With answer 0, notify off gives mode
  // 0, and notify on gives 1 for kStartVpn or 3 for kSuggestVpn. Answers are renumbered too: 1 to
  // 1, 2 to 4, 3 to 2, 4 to 3, and the unknown 7 to 0.
  const Case cases[] = {
      {2, vpn_network_action::kStartVpn, true, 2, 4}, {0, vpn_network_action::kStartVpn, false, 0, 0},
      {0, vpn_network_action::kStartVpn, true, 1, 0}, {0, vpn_network_action::kSuggestVpn, true, 3, 0},
      {7, vpn_network_action::kStartVpn, true, 2, 0}, {1, vpn_network_action::kIgnore, true, 2, 1},
      {3, vpn_network_action::kIgnore, true, 2, 2},   {4, vpn_network_action::kIgnore, true, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_action);
    const AdaptiveScenarioStatistics* record = SendOne(c.user_action, c.action, c.notify);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->connectionMode, c.mode);
    EXPECT_EQ(record->userAction, c.mapped);
    EXPECT_EQ(record->scenario, 5u);
    EXPECT_EQ(record->exitCountry[0], 'n');
    EXPECT_EQ(record->exitCountry[1], 'l');
    EXPECT_EQ(std::string(record->localization.c_str()), "en-US");
  }
  EXPECT_EQ(checker.Asked().front(), "0x6ae0ab8c");
  bool traced = false;
  for (const auto& line : tracer.Lines()) {
    // This text fits the first row alone, with user action 4 and mode 2. The search stops at the
    // customization label, leaving its value open.
    traced |= line.level == 700 &&
              line.text.find("VPN adaptive statistics send result 0x00000000: scenario = 5; trigger = cafe; user "
                             "action = 4; connection mode = 2; region = nl; localization = en-US; customization = ") !=
                  std::string::npos;
  }
  EXPECT_TRUE(traced);
}

TEST_F(AdaptiveStatisticsSenderTest, TheTriggerIdHashesTheSignaturePartThenTheTrigger) {
  // An empty trigger adds no bytes, so the digest covers the signature part alone.
  const AdaptiveScenarioStatistics* empty = SendOne(0, vpn_network_action::kStartVpn, true, u"", "");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->exitCountry[0], 0);
  EXPECT_EQ(empty->exitCountry[1], 0);
  const std::array<uint8_t, 32> alone = Sha256(SignaturePart());
  EXPECT_EQ(std::memcmp(empty->triggerId, alone.data(), 32), 0);

  const AdaptiveScenarioStatistics* named = SendOne(0, vpn_network_action::kStartVpn, true, u"cafe");
  std::vector<uint8_t> bytes = SignaturePart();
  // The trigger enters the hash as one byte per character, here 63 61 66 65, although Send
  // receives it as UTF-16.
  for (const char c : std::string("cafe")) bytes.push_back(static_cast<uint8_t>(c));
  const std::array<uint8_t, 32> both = Sha256(bytes);
  EXPECT_EQ(std::memcmp(named->triggerId, both.data(), 32), 0);
  EXPECT_TRUE(named->trigger == oru::string16_t(u"cafe"));
}

TEST_F(AdaptiveStatisticsSenderTest, ARefusedRecordOrALongRegionSendsNothing) {
  AdaptiveStatisticsSender sender(&locator, &tracer);
  // The region has three characters where the record's country code takes two. The machine id
  // still works at this point, so the exception comes from the region.
  EXPECT_THROW(sender.Send(1, VpnActionSettings{oru::string8_t("deu"), false, true, 1}, 0, oru::string16_t(u"x")),
               oru::CheckFailedException);
  machine.failure = static_cast<oru::result_t>(0x80000055);
  EXPECT_THROW(sender.Send(1, VpnActionSettings{}, 0, oru::string16_t(u"x")), oru::CheckResultFailedException);
  EXPECT_EQ(transport.SentCount(), 0u);

  // The machine id has to work again first, otherwise Send would throw before the checker's
  // refusal could be seen. A refusal is quiet: no exception, no record and no result trace.
  checker.SetAnswer("0x6ae0ab8c", 1);
  machine.failure = 0;
  EXPECT_EQ(SendOne(0, vpn_network_action::kStartVpn, true), nullptr);
  for (const auto& line : tracer.Lines()) EXPECT_EQ(line.text.find("VPN adaptive statistics send result"), std::string::npos);
}

}  // namespace
}  // namespace vpn
