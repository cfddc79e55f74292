/*
 * Checks that the dnx execution mode holder pairs each resume with an earlier pause and notifies
 * after resuming. The provider and notifier doubles write into one journal, so each test reads the
 * order of the calls from it, while the tracer shows the messages for the notification and its
 * failure.
 */
#include "device_modes/dnx_execution_mode_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/power_mode_doubles.h"
#include "runtime/exception.h"

namespace device_modes {
namespace {

using Entries = std::vector<std::string>;

class DnxExecutionModeHolderTest : public ::testing::Test {
 protected:
  DnxExecutionModeHolderTest() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IDnxNotifier::iid, &notifier);
  }
  // Needs the exact level and a matching part of the text, so a message traced at another level
  // does not count.
  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  // Declared before the two doubles that take it at construction, since members are built in
  // declaration order.
  test::PowerJournal journal;
  test::DnxInfoProviderDouble dnx{journal};
  test::DnxNotifierDouble notifier{journal};
};

TEST_F(DnxExecutionModeHolderTest, PauseOnceResumeWhatWasPausedThenNotify) {
  DnxExecutionModeHolder holder(&locator, &dnx);
  holder.Resume();
  EXPECT_TRUE(journal.Take().empty()) << "a resume without a pause does nothing";
  holder.Pause();
  // The second pause finds the mode suspended and must not reach the provider again.
  holder.Pause();
  EXPECT_EQ(journal.Take(), (Entries{"dnx suspend"}));
  holder.Resume();
  EXPECT_EQ(journal.Take(), (Entries{"dnx resume", "dnx notify"}));
  EXPECT_TRUE(Traced(700, "bl\tDnxExecutionModeHolder\tPerform Dnx notification"));
  holder.Resume();
  EXPECT_TRUE(journal.Take().empty());
}

TEST_F(DnxExecutionModeHolderTest, AMissingNotifierIsTracedAndTheResumeStaysDone) {
  locator.Provide(IDnxNotifier::iid, nullptr);
  DnxExecutionModeHolder holder(&locator, &dnx);
  holder.Pause();
  holder.Resume();
  EXPECT_EQ(journal.Take(), (Entries{"dnx suspend", "dnx resume"}));
  // A failed notification does not bring the suspension back.
  EXPECT_FALSE(holder.IsSuspended());
  EXPECT_TRUE(Traced(300, "include/zad_platform/bl/logic/dnx_execution_mode:75"));
}

TEST_F(DnxExecutionModeHolderTest, AMissingProviderIsACheckFailure) {
  EXPECT_THROW(DnxExecutionModeHolder(&locator, nullptr), oru::CheckFailedException);
}

TEST_F(DnxExecutionModeHolderTest, GoingAwayResumesNothing) {
  {
    DnxExecutionModeHolder holder(&locator, &dnx);
    holder.Pause();
  }
  // The inner scope has destroyed the paused holder by now, and still no resume was journaled.
  EXPECT_EQ(journal.Take(), (Entries{"dnx suspend"}));
}

}  // namespace
}  // namespace device_modes
