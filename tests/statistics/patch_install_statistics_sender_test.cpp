/*
 * Checks the two ways in which the logic reports patches. OnPatchInstalled sends one
 * PatchInstallStatistics record when the send checker agrees. OnInitialization goes through the
 * downloaded patches and sends a ProductErrorInfo for each failed patch and for its failed
 * registry items. The fixture connects the logic to doubles of the patch manager, update state and
 * checker, and the tests read the outcome from the recording transport and the traced lines.
 */
#include "statistics/patch_install_statistics_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/logic_test_core.h"
#include "doubles/patch_manager_double.h"
#include "doubles/record_ids.h"
#include "doubles/statistics_transport_doubles.h"
#include "runtime/object_impl.h"
#include "statistics/error_watch_sender.h"
#include "statistics/public/statistics_records.h"
#include "statistics/test_sources.h"
#include "updates/public/patch_install_statistics.h"
#include "updates/public/patch_manager.h"
#include "win32/system/clock.h"

namespace statistics {
namespace {

constexpr char16_t kPatch[] = u"{11111111-2222-3333-4444-555555555555}";
constexpr uint64_t kNow = 132539328000000000ull;
// Both codes have the top bit set, so they are negative as a result_t; the error record carries
// them as unsigned numbers.
constexpr oru::result_t kFailed = static_cast<oru::result_t>(0x80070643);
constexpr oru::result_t kItemFailed = static_cast<oru::result_t>(0x80070005);

// Supplies the time of the last update. All bits set means that no run has finished, which the
// logic must report as 0 and not as a huge time.
class UpdateStateDouble final : public oru::UncountedObjectImpl<updates::IUpdateState> {
 public:
  bool IsLastUpdateFailed() override { return false; }
  uint64_t* GetLastUpdate(uint64_t* time) override {
    *time = last;
    return time;
  }
  uint64_t last = ~uint64_t{0};

 protected:
  void DeleteThis() override {}
};

class PatchInstallStatisticsSenderTest : public ::testing::Test {
 protected:
  PatchInstallStatisticsSenderTest() {
    // This value comes back as root_index_file_name in each error record.
    environment.SetVariable(u"UpdateRoot", u"C:\\Bases\\index.xml");
    setting.core.Provide(updates::IUpdateState::iid, &state);
    setting.locator.Provide(IStatisticsSendChecker::iid, &checker);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(updates::IPatchManager::iid, &patches);
    // The logic gets a function that makes the sources, not the sources themselves. It captures
    // the fixture, whose script therefore has to outlive the logic.
    logic = new PatchInstallStatisticsSender(setting.context, [this] {
      return std::make_unique<test::ScriptedSources>(&script);
    });
    logic->AcquireDependencies();
  }
  // Releases the logic while the doubles it was connected to still exist.
  ~PatchInstallStatisticsSenderTest() override { logic->Release(); }

  std::vector<updates::ErrorInfo> SentErrors() const {
    std::vector<updates::ErrorInfo> sent;
    for (const auto& item : transport.Sent()) {
      // The transport records items of different types, so the type id is checked before the item
      // is read as a ProductErrorInfo.
      if (item.descriptor()->serid == oru::serids::kProductErrorInfo) {
        sent.push_back(item.get<error_watch::ProductErrorInfo>()->error_info);
      }
    }
    return sent;
  }
  // Cuts each UTF-16 unit down to one byte, which is right only for the ASCII texts used here.
  static std::string N(const oru::string16_t& text) {
    std::string out;
    for (const char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
  }

  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::FakeEnvironment environment;
  // Takes the address of the environment, and the checker below takes that of the transport; each
  // has to be declared after what it points to.
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IInitializationEvents::iid, updates::IPatchInstallEvents::iid}};
  UpdateStateDouble state;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::FakeMetaInfoProvider meta;
  updates::test::PatchManagerDouble patches;
  test::ScriptedSources::Script script;
  PatchInstallStatisticsSender* logic = nullptr;
};

TEST_F(PatchInstallStatisticsSenderTest, TheRecord) {
  const product_platform::LogicRegistration& r = kPatchInstallStatisticsSenderRegistration;
  EXPECT_EQ(r.clsid, 0x89E69446u);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces), (bl_test::Ids{0x7911C7F5}));
  // No operation calls the product information for statistics: the logic
  // goes without it, which the fixture's logic does all along.
  EXPECT_EQ(bl_test::IdsOf(r.optionalInterfaces), (bl_test::Ids{0xB5BBE138}));
  // A missing optional interface costs one trace line and does not stop AcquireDependencies.
  EXPECT_EQ(setting.CountContaining("No implementer of 0xb5bbe138"), 1u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0x0CFFE8A9, 0x91305B16}));
}

TEST_F(PatchInstallStatisticsSenderTest, AnInstalledPatchIsSentWhenWanted) {
  updates::MspPackage record;
  record.patch_code = kPatch;
  // The result and the error code are separate values and are carried unchanged. The empty text
  // stands for no previous patch and becomes 16 zero bytes.
  EXPECT_EQ(logic->OnPatchInstalled(u"C:\\p\\fix.msp", record, u"", static_cast<oru::result_t>(0x80070BC2), 3010), 0);
  ASSERT_EQ(transport.SentCount(), 1u);
  EXPECT_EQ(checker.Asked().back(), "0xd387767f");
  const auto items = transport.Sent();
  const auto* sent = items[0].get<updates::PatchInstallStatistics>();
  ASSERT_NE(sent, nullptr);
  // The GUID's text is sent as 16 binary bytes; the first and the last are compared with its first
  // and last groups.
  EXPECT_EQ(sent->patchId[0], 0x11);
  EXPECT_EQ(sent->patchId[15], 0x55);
  EXPECT_EQ(sent->previousPatchId, (std::array<uint8_t, 16>{}));
  EXPECT_EQ(sent->installResult, static_cast<int32_t>(0x80070BC2));
  EXPECT_EQ(sent->errorCode, 3010u);

  // A declined record is no failure for the caller: the answer is still 0.
  checker.SetAnswer("0xd387767f", 1);
  EXPECT_EQ(logic->OnPatchInstalled(u"C:\\p\\fix.msp", record, kPatch, 0, 0), 0);
  EXPECT_EQ(transport.SentCount(), 1u) << "declined: nothing sent";

  record.patch_code = u"not a guid";
  // The checker still declines here, and declining alone would answer 0. The negative result
  // therefore shows that the patch code is parsed before a refusal can end the call.
  EXPECT_LT(logic->OnPatchInstalled(u"C:\\p\\fix.msp", record, u"", 0, 0), 0);
  EXPECT_EQ(transport.SentCount(), 1u);
  EXPECT_EQ(logic->OnInstallStarting(2), 0);
  EXPECT_EQ(logic->OnInstallFinished(2), 0);
}

TEST_F(PatchInstallStatisticsSenderTest, FailedDownloadedPatchesAndTheirFailedItemsAreReported) {
  updates::PatchRecord failed{"P1", 0, 0, 0, ""};
  updates::PatchRecord passed{"P2", 0, 0, 0, ""};
  patches.downloaded = {failed, passed};
  updates::PatchInformation one;
  // The patch's own result decides whether its items are looked at. P1 failed, so its two failed
  // registry entries count and the one with result 0 is passed over. P2 keeps its default result,
  // so its failed file is not reported.
  one.result = kFailed;
  one.installed.registry = {{"k", "v", kItemFailed}, {"ok", "fine", 0}, {"k2", "v2", kItemFailed}};
  one.prepared.files = {{u"a", u"b", kItemFailed}};  // never read
  updates::PatchInformation two;
  two.installed.files = {{u"a", u"b", kItemFailed}};
  patches.information["P1"] = one;
  patches.information["P2"] = two;

  logic->OnInitialization(nullptr);
  const std::vector<updates::ErrorInfo> sent = SentErrors();
  ASSERT_EQ(sent.size(), 3u);
  // The patch itself comes first, with system 1 and no text. Its items follow in their stored
  // order, with system 3 and the text "[key]/value".
  const struct {
    uint32_t system;
    oru::result_t detail;
    const char* info;
  } expected[] = {{1, kFailed, ""}, {3, kItemFailed, "[k]/v"}, {3, kItemFailed, "[k2]/v2"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].error_type, 7u);
    EXPECT_EQ(sent[i].error_system, expected[i].system);
    EXPECT_EQ(sent[i].error_detail, static_cast<uint32_t>(expected[i].detail));
    EXPECT_EQ(N(sent[i].error_info), expected[i].info);
    EXPECT_EQ(N(sent[i].root_index_file_name), "C:\\Bases\\index.xml");
    EXPECT_EQ(sent[i].last_update_time, 0u) << "no updater run has finished";
  }
  const std::string prefix = "bl\t[PatchInstallStatisticsSender]\t";
  EXPECT_EQ(setting.CountLine(prefix + "Patch install error code (0x80070643) for ErrorInfo was sent. Status: 0x00000000"),
            1u);
  EXPECT_EQ(setting.CountLine(prefix +
                              "RegistryPatch error code (0x80070005) for ErrorInfo was sent. Status: 0x00000000"),
            2u);
  EXPECT_EQ(setting.CountContaining("FilePatch"), 0u) << "a patch that did not fail reports no item";
  // The traced record shows the code in decimal, 0x80070005 being 2147942405, and a time of 0 as
  // the start of 1601. The key [k] occurs in one of the two registry records, hence the count of
  // 1.
  EXPECT_EQ(setting.CountLine(prefix +
                              "[error_type=7];[error_system=3];[error_detail=2147942405];[error_info=[k]/v];"
                              "[root_index_file_name=C:\\Bases\\index.xml];[update_date_local=];"
                              "[update_date_server=];[last_update_time=1601-01-01T00:00:00.000Z];"),
            1u);

  // After a run the record carries its time.
  state.last = kNow;
  patches.downloaded = {failed};
  one.installed.registry.clear();
  // The map holds a copy, so the changed record has to be stored again. Without registry entries
  // the second run adds only the patch's own error: 3 + 1 = 4.
  patches.information["P1"] = one;
  logic->OnInitialization(nullptr);
  const std::vector<updates::ErrorInfo> all = SentErrors();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().last_update_time, kNow);
}

TEST_F(PatchInstallStatisticsSenderTest, WithoutThePatchManagerNothingIsSent) {
  // Withdrawn after AcquireDependencies, so the logic must look the manager up when the event
  // comes. The failure is traced with the text of the failing call and goes no further.
  setting.locator.Provide(updates::IPatchManager::iid, nullptr);
  logic->OnInitialization(nullptr);
  EXPECT_EQ(transport.SentCount(), 0u);
  EXPECT_EQ(setting.CountContaining("oru::GetInterface(GetServiceLocator(), patchManager.Ref())"), 1u);
  EXPECT_EQ(setting.CountContaining(":96"), 1u);
  setting.locator.Provide(updates::IPatchManager::iid, &patches);
  // Now the manager is found but listing its patches fails. This too ends in a trace with the
  // failing call, and nothing is sent although the manager is there.
  patches.downloaded_result = oru::eAccessDenied;
  logic->OnInitialization(nullptr);
  EXPECT_EQ(setting.CountContaining("patchManager->EnumDownloadedPatches(patches)"), 1u);
  EXPECT_EQ(transport.SentCount(), 0u);
}

}  // namespace
}  // namespace statistics
