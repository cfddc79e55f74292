#include "product_update/public/trace_vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace bl::product_update::vocabulary {
namespace {

TEST(TraceVocabularyTest, MainStatesAreNamedByTheirIndex) {
  const char* expected[] = {"WaitForNewVersion",   "WaitFirstNtfSchedule", "WaitRemindLaterSchedule",
                            "DownloadDistrSilent", "ShowNewVersion",       "WaitSilentInstRes",
                            "Disabled",            "WaitReloadDistrSchedule", "WaitInteractInstRes",
                            "Stage1Finished",      "Stage1Failed",         "WaitConflictTasks",
                            "WaitStartInstall",    "WaitStartDownload",    "Stopped"};
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(MainStateName(i), expected[i]) << i;
  EXPECT_EQ(MainStateName(15), "");
  EXPECT_EQ(InitStateName(0), "NotInitialized");
  EXPECT_EQ(InitStateName(1), "Initializing");
  EXPECT_EQ(InitStateName(2), "Initialized");
}

TEST(TraceVocabularyTest, EventTypeNamesAreTheFixedTexts) {
  struct Case {
    EventType type;
    const char* name;
  };
  const Case cases[] = {
      {EventType::SilentBalloonMode, "struct bl::product_update::ProductUpdate::Event::SilentBalloonMode"},
      {EventType::UpdaterFinished, "struct bl::product_update::ProductUpdate::Event::UpdaterFinished"},
      {EventType::InstallAllowed, "struct bl::product_update::ProductUpdate::Event::InstallAllowed"},
      {EventType::TracesEnabled, "struct bl::product_update::ProductUpdate::Event::TracesEnabled"},
      {EventType::ProblemListUpdBtn, "struct bl::product_update::ProductUpdate::Event::ProblemListUpdBtn"},
      {EventType::NewVerScreenUpdBtn, "struct bl::product_update::ProductUpdate::Event::NewVerScreenUpdBtn"},
      {EventType::RemindMeLater, "struct bl::product_update::ProductUpdate::Event::RemindMeLater"},
      {EventType::InstallationLogs, "struct bl::product_update::ProductUpdate::Event::InstallationLogs"},
      {EventType::DownloadFinished, "struct bl::product_update::ProductUpdate::Event::DownloadFinished"},
      {EventType::PaidNetwork, "struct bl::product_update::ProductUpdate::Event::PaidNetwork"},
      {EventType::InstallFinished, "struct bl::product_update::ProductUpdate::Event::InstallFinished"},
      {EventType::SettingsChanged, "struct bl::product_update::ProductUpdate::Event::SettingsChanged"},
      {EventType::NtfSchedule, "struct bl::product_update::ProductUpdate::Event::NtfSchedule"},
      {EventType::VerCheck, "struct bl::product_update::VerCheckEvent"},
      {EventType::UpdaterTryStart,
       "class std::shared_ptr<struct bl::product_update::ProductUpdate::UpdaterTryStartData>"},
      {EventType::MigrationTryStart,
       "class std::shared_ptr<struct bl::product_update::ProductUpdate::MigrationTryStartData>"},
  };
  std::set<std::string_view> seen;
  for (const Case& c : cases) {
    EXPECT_EQ(EventTypeName(c.type), c.name);
    seen.insert(EventTypeName(c.type));
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(TraceVocabularyTest, MessagesCarryTheirLevelsAndTracers) {
  EXPECT_EQ(kCheckFreeSpaceFailed.level, 300u);
  EXPECT_EQ(kHasFree.text, "Has free ");
  EXPECT_EQ(kFailedToGetBatteryFlags.level, 700u);
  EXPECT_EQ(kNewVersionNotGreater.level, 300u);
  EXPECT_EQ(kUiStatNotSupported.level, 500u);
  EXPECT_EQ(kUiStatNotSupported.channel, Channel::Module);
  EXPECT_EQ(kSentUiStat.channel, Channel::Member);
  EXPECT_EQ(kFullStatXml.text, "ProductUpdate");
  EXPECT_EQ(kFailedInstallationBalloonId, 262184u);
  EXPECT_EQ(kIsOver182.text, "Is >182: ");
}

}  // namespace
}  // namespace bl::product_update::vocabulary
