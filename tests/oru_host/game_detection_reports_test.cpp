/*
 * Sends process and full-screen reports through GameDetectionReports and checks what arrives at a
 * receiver that stands in for the module. One ModuleSide object plays both peers: process messages
 * land in `records`, full-screen changes in `full_screen`. The tests also check the way back,
 * where the caller gets the peer's answer, a missing-peer error or a failure set beforehand.
 */
#include "oru_host/ui_transport/game_detection_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/object_impl.h"

namespace oru_host {
namespace {

// What the module's stub and the gaming mode would see of a report.
class ModuleSide final : public oru::UncountedObjectImpl<IRecordEventReceiver, IFullScreenStateSink> {
 public:
  // The constructor and destructor are private, so an object is made here and held through the
  // smart pointer.
  static oru::objptr_t<ModuleSide> Create() { return oru::objptr_t<ModuleSide>(new ModuleSide); }

  oru::result_t OnRecordEvent(const void* key, const oru::anyptr_holder_t& record) override {
    Seen seen;
    // The key is untyped and read as a null-terminated UTF-16 string; it must not be null.
    seen.source = static_cast<const char16_t*>(key);
    seen.serid = record.serid;
    // The serid tells which type is behind the void pointer, so it is compared before the cast. A
    // record with another id is kept too, with its process, flags and categories left at their
    // defaults.
    if (record.serid == kObservableProcessActivatedEventId) {
      const auto& event = *static_cast<const ObservableProcessActivatedEvent*>(record.value);
      seen.process = event.processId;
      seen.flags = event.flags;
      // Copied one by one, so `seen` does not depend on the event after the call returns.
      for (const ObservableProcessCategory& category : event.categories) seen.categories.push_back(category);
    } else if (record.serid == kObservableProcessExitEventId) {
      seen.process = static_cast<const ObservableProcessExitEvent*>(record.value)->processId;
    }
    records.push_back(std::move(seen));
    // Returned after the record is stored, so a message answered with an error is still seen.
    return answer;
  }
  oru::result_t OnFullScreenStateChanged(bool on) override {
    full_screen.push_back(on);
    return answer;
  }

  struct Seen {
    std::u16string source;
    oru::types::serid_t serid = 0;
    uint64_t process = 0;
    uint32_t flags = 0;
    std::vector<ObservableProcessCategory> categories;
  };
  std::vector<Seen> records;
  std::vector<bool> full_screen;
  oru::result_t answer = oru::sOk;

 private:
  ModuleSide() = default;
  ~ModuleSide() override = default;
};

TEST(GameDetectionReportsTest, ProcessMessagesAndFullScreenReachTheModuleAsSent) {
  const auto module = ModuleSide::Create();
  GameDetectionReports reports(oru::objptr_t<IRecordEventReceiver>::share(module.get()),
                               oru::objptr_t<IFullScreenStateSink>::share(module.get()));
  ObservableProcessCategory game;
  // Sixteen different bytes, so a shifted or reordered copy would fail the comparison below.
  game.category = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  game.group = kGamesGroupId;

  EXPECT_EQ(reports.ProcessActivated(4711, kObservableProcessGameCandidate, {game}), 0);
  EXPECT_EQ(reports.ProcessExited(4711), 0);
  EXPECT_EQ(reports.FullScreen(true), 0);
  EXPECT_EQ(reports.FullScreen(false), 0);

  ASSERT_EQ(module->records.size(), 2u);
  EXPECT_EQ(module->records[0].source, u"GamingDetectionTask");
  EXPECT_EQ(module->records[0].serid, kObservableProcessActivatedEventId);
  EXPECT_EQ(module->records[0].process, 4711u);
  EXPECT_EQ(module->records[0].flags, kObservableProcessGameCandidate);
  ASSERT_EQ(module->records[0].categories.size(), 1u);
  EXPECT_EQ(module->records[0].categories[0].category, game.category);
  EXPECT_EQ(module->records[0].categories[0].group, kGamesGroupId);
  EXPECT_EQ(module->records[1].serid, kObservableProcessExitEventId);
  EXPECT_EQ(module->records[1].process, 4711u);
  EXPECT_EQ(module->full_screen, (std::vector<bool>{true, false}));

  // The module's answer comes back to the reporter.
  module->answer = oru::eNotImplemented;
  // Delivery works here; the error is the peer's own answer passed on unchanged.
  EXPECT_EQ(reports.ProcessExited(1), oru::eNotImplemented);
}

TEST(GameDetectionReportsTest, AMissingPeerOrAPutFailureReachesNothing) {
  const auto module = ModuleSide::Create();
  struct Case {
    bool receiver;
    bool full_screen;
    oru::result_t failure;
    oru::result_t process_answer;
    oru::result_t screen_answer;
  };
  // The first row has no receiver, so the process report gets eNotFound while the full-screen one
  // goes through; the second row is the reverse. The third has both peers, but the failure set by
  // Fail answers both calls.
  const Case cases[] = {
      {false, true, oru::sOk, oru::eNotFound, oru::sOk},
      {true, false, oru::sOk, oru::sOk, oru::eNotFound},
      {true, true, oru::eNotImplemented, oru::eNotImplemented, oru::eNotImplemented},
  };
  for (const Case& c : cases) {
    // `module` is shared by the rows, so what an earlier row delivered must go before the counts
    // are checked.
    module->records.clear();
    module->full_screen.clear();
    GameDetectionReports reports(
        c.receiver ? oru::objptr_t<IRecordEventReceiver>::share(module.get()) : nullptr,
        c.full_screen ? oru::objptr_t<IFullScreenStateSink>::share(module.get()) : nullptr);
    reports.Fail(c.failure);
    EXPECT_EQ(reports.ProcessActivated(1, 0, {}), c.process_answer);
    EXPECT_EQ(reports.FullScreen(true), c.screen_answer);
    // The answer and the delivery must agree: success means exactly one record, an error means
    // none.
    EXPECT_EQ(module->records.size(), c.process_answer == oru::sOk ? 1u : 0u);
    EXPECT_EQ(module->full_screen.size(), c.screen_answer == oru::sOk ? 1u : 0u);
    reports.Fail(oru::sOk);
  }
}

}  // namespace
}  // namespace oru_host
