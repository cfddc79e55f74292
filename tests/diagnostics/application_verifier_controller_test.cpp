/*
 * Tests the decision whether to switch the application verifier on for this machine, and with
 * which values. A delayed start event makes the logic read a configuration file from the data
 * folder, compare the end of its period with the clock, draw a percent from the machine id and
 * check the reboot count. The outcome goes to the debug settings as a pair of period end and
 * probability, with {0, 0} for off. The fixture supplies the file, the environment, the clock and
 * the counters, and the tests compare the trace lines, the pairs sent and the number of counter
 * reads.
 */
#include "diagnostics/application_verifier_controller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/reboot_counters_double.h"
#include "doubles/temp_folder.h"
#include "doubles/updatable_settings_reader_double.h"
#include "oru_host/simulations/diagnostics_components.h"
#include "runtime/objptr.h"
#include "doubles/record_ids.h"
#include "win32/system/clock.h"

namespace diagnostics {
namespace {

using bl_lib::IDelayedStartupEvents;
using Sent = std::pair<uint32_t, uint32_t>;

// 2021-07-01 12:00:00 UTC: 1625140800 seconds since 1970.
constexpr uint64_t kNowFileTime = 132'696'144'000'000'000;
// The same moment in seconds since 1970: 13,269,614,400 s since 1601 less the 11,644,473,600 s
// between the two epochs.
constexpr uint32_t kNow = 1'625'140'800;

// Fields 1 to 6: XOR 7.
constexpr const char16_t* kId7 = u"{00000001-0002-0003-0004-000000050006}";
// XOR 150, lower-case digits: percent 50.
constexpr const char16_t* kId50 = u"{000000f0-0066-0000-0000-000000000000}";

std::string Line(const std::string& text) { return "bl\t[ApplicationVerifierController]\t" + text; }

// Mind the order of the three numbers: end of the period, probability value, percent. A swapped
// call still compiles.
std::string Params(uint32_t until, uint32_t probability, uint32_t percent) {
  return "<AppVerifierSpecialUpdatableParams UntilPeriod=\"" + std::to_string(until) +
         "\" PageHeapRandomProbability=\"" + std::to_string(probability) + "\" ProbabilityPercent=\"" +
         std::to_string(percent) + "\"/>";
}

// Puts the nodes behind an unrelated one that the logic has to pass over. An empty text gives a
// well-formed document without the verifier node.
std::string Document(const std::string& nodes) {
  return "<?xml version=\"1.0\"?>\n<Config>\n  <BasesHealthMonitorUpdatableParams UpdateMaxFailCount=\"5\"/>\n  " +
         nodes + "\n</Config>\n";
}

class ApplicationVerifierControllerTest : public ::testing::Test {
 protected:
  ApplicationVerifierControllerTest() {
    environment.SetVariable(u"Data", folder.Wide());
    environment.SetVariable(u"PCID", kId7);
    setting.core.Provide(IRebootCounters::iid, &reboots);
    setting.locator.Provide(IDebugSettings::iid, static_cast<IDebugSettings*>(debug.get()));
    // Three is the lowest count with which the tests expect the verifier on; two turns it off.
    reboots.SetRebootsSinceInstall(3);
  }
  ~ApplicationVerifierControllerTest() override {
    // Released here, while the doubles the logic works with still exist; they are destroyed after
    // this body.
    if (logic != nullptr) logic->Release();
  }

  ApplicationVerifierController* Make() {
    // The former logic goes first. If it stayed subscribed, one delayed start would be handled
    // twice and the count of pairs sent would be off.
    if (logic != nullptr) logic->Release();
    product_platform::ILogic* made = nullptr;
    kApplicationVerifierControllerRegistration.creator(&made, setting.context);
    logic = static_cast<ApplicationVerifierController*>(made);
    return logic;
  }
  void Write(const std::string& text) {
    // Truncating replaces the whole document, so nothing of an earlier, longer one is left at its
    // end.
    std::ofstream file(folder.File("csprmz.xms"), std::ios::binary | std::ios::trunc);
    file << text;
  }
  void DelayedStart() {
    product_platform::FireEvent(bus[IDelayedStartupEvents::iid], &IDelayedStartupEvents::OnDelayedStartup);
  }
  // The logic's 700 lines, without the framework's bookkeeping.
  std::vector<std::string> Decisions() const {
    std::vector<std::string> lines;
    for (const std::string& line : setting.Lines(700)) {
      if (line.find("Subscribed to") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  win32::ManualClock clock{kNowFileTime};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {IDelayedStartupEvents::iid}};
  updates::test::ScopedUpdatableSettingsReaderDouble reader;
  updates::test::RebootCountersDouble reboots;
  oru::objptr_t<oru_host::DebugSettingsHost> debug = oru_host::DebugSettingsHost::Create();
  ApplicationVerifierController* logic = nullptr;
};

// The registration has to list the delayed start event, since that subscription is what brings the
// logic its one trigger in these tests.
TEST_F(ApplicationVerifierControllerTest, TheRecordRequiresTheRebootCountersAndSubscribesTheDelayedStart) {
  const product_platform::LogicRegistration& r = kApplicationVerifierControllerRegistration;
  EXPECT_EQ(r.clsid, 0x7D323FEEu);
  ASSERT_NE(r.requiredInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces), (bl_test::Ids{0x6ED7209B}));
  ASSERT_NE(r.subscribedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0xBD759B4F}));
  Make();
  EXPECT_EQ(bus.Sinks(IDelayedStartupEvents::iid), 1u);
}

// The rules apply in the order period, percent, reboots, and the first that fails ends the
// decision. The machine's percent is the XOR of its id modulo 100, so 150 gives 50. It must be
// below the configured percent: 50 against 50 is off, 50 against 51 is on. The last second of the
// period still counts as inside.
TEST_F(ApplicationVerifierControllerTest, TheDecisionFollowsThePeriodTheShareAndTheReboots) {
  const std::string kOn = "AppVerifier on with PageHeapRandomProbability ";
  struct Case {
    const char* name;
    const char16_t* id;
    std::string nodes;
    uint32_t reboots;
    std::vector<std::string> lines;
    // The pair sent to the debug settings: end of the period, then probability. Off is sent too,
    // as two zeros.
    Sent sent;
    // Zero when the period or the percent has already decided, one when the count passes, two when
    // it is too low and is named in the trace.
    uint32_t reboot_reads;
  };
  const Case cases[] = {
      {"inside the share", kId7, Params(kNow + 3600, 3, 8), 3,
       {"Machine specific percent is 7", kOn + "3"}, {kNow + 3600, 3}, 1},
      {"XOR 150 at percent 50", kId50, Params(kNow + 60, 4, 50), 3,
       {"Machine specific percent is 50", "AppVerifier off because of percent 50"}, {0, 0}, 0},
      {"XOR 150 at percent 51", kId50, Params(kNow + 60, 4, 51), 3,
       {"Machine specific percent is 50", kOn + "4"}, {kNow + 60, 4}, 1},
      {"two reboots", kId7, Params(kNow + 60, 4, 100), 2,
       {"Machine specific percent is 7", "AppVerifier off because there was 2 reboots"}, {0, 0}, 2},
      {"many reboots", kId7, Params(kNow + 60, 4, 100), 40,
       {"Machine specific percent is 7", kOn + "4"}, {kNow + 60, 4}, 1},
      {"percent 0", kId7, Params(kNow + 60, 4, 0), 3,
       {"Machine specific percent is 7", "AppVerifier off because of percent 0"}, {0, 0}, 0},
      {"the period's last second", kId7, Params(kNow, 9, 8), 3,
       {"Machine specific percent is 7", kOn + "9"}, {kNow, 9}, 1},
      {"the period ended", kId7, Params(kNow - 1, 9, 8), 3,
       {"AppVerifier off because untilPeriod is " + std::to_string(kNow - 1)}, {0, 0}, 0},
      {"values missing", kId7, "<AppVerifierSpecialUpdatableParams ProbabilityPercent=\"100\"/>", 3,
       {"AppVerifier off because untilPeriod is 0"}, {0, 0}, 0},
      {"the first of two nodes", kId7, Params(kNow + 60, 5, 100) + Params(kNow + 60, 6, 100), 3,
       {"Machine specific percent is 7", kOn + "5"}, {kNow + 60, 5}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tracer and the debug settings live through the whole loop. The trace is cleared here,
    // while the pairs and the reads are measured against the counts taken below.
    setting.tracer.ClearRecords();
    const uint32_t reads_before = reboots.Reads();
    const size_t sent_before = debug->AppVerifierParameters().size();
    environment.SetVariable(u"PCID", c.id);
    reboots.SetRebootsSinceInstall(c.reboots);
    Write(Document(c.nodes));
    Make();
    DelayedStart();
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(Line(line));
    EXPECT_EQ(Decisions(), expected);
    EXPECT_TRUE(setting.Lines(300).empty());
    const auto sent = debug->AppVerifierParameters();
    // Stops the test if nothing was sent, because the line below reads the last pair.
    ASSERT_EQ(sent.size(), sent_before + 1);
    EXPECT_EQ(sent.back(), c.sent);
    EXPECT_EQ(reboots.Reads() - reads_before, c.reboot_reads);
  }
}

// A missing configuration differs from a decision for off: no pair goes out, not even {0, 0}. The
// same logic handles three starts and reads the file anew at each, so the document can change
// between them.
TEST_F(ApplicationVerifierControllerTest, WithoutTheNodeOrTheFileNothingIsSent) {
  Write(Document(""));
  Make();
  DelayedStart();
  EXPECT_TRUE(debug->AppVerifierParameters().empty());
  EXPECT_TRUE(Decisions().empty());

  std::remove(folder.File("csprmz.xms").c_str());
  setting.tracer.ClearRecords();
  DelayedStart();
  EXPECT_TRUE(debug->AppVerifierParameters().empty());
  EXPECT_EQ(setting.CountContaining("File not found: " + folder.File("csprmz.xms")), 1u);
  EXPECT_EQ(setting.CountContaining("(GetSettingsStorage(config)),(ORU_SUCCEEDED(_result)) failed: result = "), 1u);

  // A document that does not parse.
  Write("<Config><AppVerifierSpecialUpdatableParams UntilPeriod=\"1\"></Config>");
  DelayedStart();
  EXPECT_TRUE(debug->AppVerifierParameters().empty());
  EXPECT_EQ(setting.CountContaining("Failed to parse config"), 1u);
  // One open per delayed start, including the one where the file does not exist.
  EXPECT_EQ(updates::test::ScopedUpdatableSettingsReaderDouble::Opened(), 3);
}

TEST_F(ApplicationVerifierControllerTest, AMachineIdOutOfTheFormatLeavesItOff) {
  // The period is running and the percent is 100, which would let through every value from 0 to
  // 99, so the id alone decides here.
  Write(Document(Params(kNow + 60, 4, 100)));
  Make();
  for (const char16_t* id : {u"", u"00000001-0002-0003-0004-000000050006", u"{00000001-0002-0003-0004}",
                             u"{0000000g-0002-0003-0004-000000050006}", u"{00000001 0002-0003-0004-000000050006}"}) {
    setting.tracer.ClearRecords();
    environment.SetVariable(u"PCID", id);
    DelayedStart();
    EXPECT_EQ(setting.Lines(300).size(), 1u);
    EXPECT_TRUE(Decisions().empty()) << "no percent, no decision line";
    EXPECT_EQ(debug->AppVerifierParameters().back(), (Sent{0, 0})) << "off is sent";
  }
  // Without a percent the decision ends before the reboot count matters.
  EXPECT_EQ(reboots.Reads(), 0u);
}

TEST_F(ApplicationVerifierControllerTest, MachineIdsAreReadAsTheFormatReadsThem) {
  const struct {
    const char16_t* id;
    // The XOR can be any 32-bit number, zero included, so an unreadable id needs a result outside
    // that range.
    std::optional<uint32_t> xor_value;
  } cases[] = {
      {kId7, 7},
      {u"{FFFFFFFF-0000-0000-0000-000000000000}", 0xFFFFFFFF},
      {u"{ffffffff-ffff-0000-0000-000000000000}", 0xFFFF0000},
      // The last group of twelve: its first eight digits, then four.
      {u"{00000000-0000-0000-0000-123456789ABC}", 0x12345678u ^ 0x9ABCu},
      // Groups shorter than their width are read as they stand.
      {u"{1-2-3-4-123456789}", 1u ^ 2u ^ 3u ^ 4u ^ 0x12345678u ^ 0x9u},
      {u"{1-2-3-4-56}", std::nullopt},  // the sixth number is missing
      {u"{00000001-0002-0003-0004-000000050006", 7},  // the closing brace is not read
      {u"{00000001-0002-0003-0004-00000005}", std::nullopt},
      {u"(00000001-0002-0003-0004-000000050006)", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // The id is read as six hexadecimal numbers, the fifth up to eight digits wide. In "123456789"
    // the fifth takes 12345678 and leaves 9 for the sixth, and the six give 0x12345675. With "56"
    // the fifth takes both digits, the sixth finds nothing and there is no result.
    EXPECT_EQ(MachineIdXor(c.id), c.xor_value);
  }
}

TEST_F(ApplicationVerifierControllerTest, WithoutTheDebugSettingsTheFailureIsTracedAndNothingSent) {
  // Replaces the service provided by the fixture, and has to come before the delayed start that
  // would use it.
  setting.locator.Provide(IDebugSettings::iid, nullptr);
  Write(Document(Params(kNow + 60, 4, 100)));
  Make();
  DelayedStart();
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_NE(setting.Lines(300)[0].find("8b83efc2"), std::string::npos) << setting.Lines(300)[0];
  EXPECT_TRUE(debug->AppVerifierParameters().empty());
}

TEST_F(ApplicationVerifierControllerTest, WithoutAReaderTheConfigurationIsMissing) {
  // The setter hands back the factory that was installed until now, which is kept so that it can
  // be put back after the start.
  updates::UpdatableSettingsReaderFactory installed = updates::SetUpdatableSettingsReaderFactory(nullptr);
  Write(Document(Params(kNow + 60, 4, 100)));
  Make();
  DelayedStart();
  updates::SetUpdatableSettingsReaderFactory(installed);
  EXPECT_TRUE(debug->AppVerifierParameters().empty());
  EXPECT_EQ(setting.Lines(300).size(), 1u);
}

}  // namespace
}  // namespace diagnostics
