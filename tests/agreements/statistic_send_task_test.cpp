#include "agreements/statistic_send_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/agreements_fixture.h"
#include "oru_host/framework/timer.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace licensing::agreements {
namespace {

using oru::test::AgreementsFixture;
using oru::test::TaskCompletionSinkDouble;

class StatisticSendTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.locator.Provide(ITimer::iid, timer.get());
    manager = host.MakeManager();
    ASSERT_NE(manager, nullptr);
    AgreementsManagerSettings settings;
    settings.explicitAgreements.push_back(AgreementDefinition{"Eula", "1", "explicit"});
    settings.statisticsSendCount = 1;
    ASSERT_EQ(manager->Init(settings), 0);
    AcceptanceFact fact;
    fact.agreementId = "Eula";
    fact.factModiticationDate = 5;
    fact.accepted = true;
    ASSERT_EQ(manager->RegisterAcceptanceFact(fact), 0);
    host.locator.Provide(IAgreementsManager::iid, static_cast<IAgreementsManager*>(manager));
    host.locator.Provide(IDnxSendChecker::iid, &checker);
    ASSERT_EQ(oru::CreateLocatorObject(&host.locator, &task), 0);
  }
  void TearDown() override {
    if (task != nullptr) task->Release();
    timer.reset();
    host.locator.Provide(IAgreementsManager::iid, nullptr);
    manager->Release();
  }

  // The timer goes before the clock.
  win32::ManualClock clock;
  win32::ScopedClockOverride use_clock{clock};
  AgreementsFixture host;
  oru::objptr_t<oru_host::Timer> timer = oru_host::Timer::Create(nullptr);
  oru::test::DnxSendCheckerDouble checker;
  // Outlive the task, which holds the last one it was given.
  TaskCompletionSinkDouble sink, first, second;
  AgreementsManager* manager = nullptr;
  StatisticSendTask* task = nullptr;
};

TEST_F(StatisticSendTaskTest, AStartSendsOnceAHundredMillisecondsLaterAndReports) {
  ASSERT_EQ(task->Start(nullptr, &sink), 0);
  EXPECT_EQ(timer->ArmedCount(), 1u);
  clock.Advance(99);
  EXPECT_TRUE(checker.Records().empty());
  clock.Advance(1);
  EXPECT_EQ(checker.Records().size(), 1u);
  EXPECT_EQ(sink.Completions(), (std::vector<std::pair<oru::result_t, std::u16string>>{{0, u""}}));
  // Not armed again.
  clock.Advance(1000);
  EXPECT_EQ(checker.Records().size(), 1u);
  EXPECT_EQ(timer->ArmedCount(), 0u);
  EXPECT_EQ(host.LinesWith("Agreement statistic send task created at address 0x").size(), 1u);
}

TEST_F(StatisticSendTaskTest, TheSinkHearsTheSendsFailure) {
  host.locator.Provide(IDnxSendChecker::iid, nullptr);
  ASSERT_EQ(task->Start(nullptr, &sink), 0);
  clock.Advance(100);
  EXPECT_EQ(sink.Completions(),
            (std::vector<std::pair<oru::result_t, std::u16string>>{{oru::MakeResult(0x80000001), u""}}));
}

TEST_F(StatisticSendTaskTest, ASecondStartReplacesTheSinkAndAStartAfterStopIsRefused) {
  ASSERT_EQ(task->Start(nullptr, &first), 0);
  ASSERT_EQ(task->Start(nullptr, &second), 0);
  EXPECT_EQ(first.RefCount(), 1u);
  clock.Advance(100);
  EXPECT_TRUE(first.Completions().empty());
  EXPECT_EQ(second.Completions().size(), 1u);
  EXPECT_EQ(task->Stop(), 0);
  EXPECT_EQ(task->Start(nullptr, &second), oru::MakeResult(0x8000006A));
  EXPECT_EQ(timer->ArmedCount(), 0u);
  EXPECT_EQ(task->Reserved5(), oru::MakeResult(0x80000043));
  EXPECT_EQ(task->Reserved6(), oru::MakeResult(0x80000043));
}

TEST_F(StatisticSendTaskTest, StopCancelsAnArmedSend) {
  ASSERT_EQ(task->Start(nullptr, &sink), 0);
  EXPECT_EQ(task->Stop(), 0);
  clock.Advance(100);
  EXPECT_TRUE(checker.Records().empty());
  EXPECT_TRUE(sink.Completions().empty());
}

TEST_F(StatisticSendTaskTest, StopInsideTheSinkReturns) {
  oru::result_t stopped = 1;
  sink.OnCompletion([&] { stopped = task->Stop(); });
  ASSERT_EQ(task->Start(nullptr, &sink), 0);
  clock.Advance(100);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(task->Start(nullptr, &sink), oru::MakeResult(0x8000006A));
}

TEST_F(StatisticSendTaskTest, TheLastReleaseInsideTheSinkReturns) {
  StatisticSendTask* released = task;
  task = nullptr;
  sink.OnCompletion([&] { released->Release(); });
  ASSERT_EQ(released->Start(nullptr, &sink), 0);
  clock.Advance(100);
  EXPECT_EQ(sink.Completions().size(), 1u);
  EXPECT_EQ(sink.RefCount(), 1u);
  EXPECT_EQ(host.LinesWith("licensing::agreements::StatisticSendTask::Stop").size(), 1u);
}

TEST_F(StatisticSendTaskTest, WithoutATimerTheTaskIsNotMade) {
  AgreementsFixture bare;
  StatisticSendTask* made = nullptr;
  EXPECT_EQ(oru::CreateLocatorObject(&bare.locator, &made), oru::MakeResult(0x80000001));
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(bare.LinesWith("Failed to obtain the timer interface").size(), 1u);
}

}  // namespace
}  // namespace licensing::agreements
