#include "platform_utils/scoped_thread_priority.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "win32/processes/threads.h"
#include "win32/security/token.h"
#include "win32/system/call_log.h"

namespace platform_utils {
namespace {

constexpr int kBelowNormal = -1;

TEST(ScopedThreadPriorityTest, NormalizesToTheNearestValidLevel) {
  const std::pair<int, int> cases[] = {{-100, -15}, {-15, -15}, {-14, -2}, {-3, -2}, {-2, -2}, {0, 0},
                                       {2, 2},      {3, 2},     {5, 2},    {14, 2},  {15, 15}, {40, 15}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(NormalizeThreadPriority(given), expected) << given;
}

TEST(ScopedThreadPriorityTest, LowersForTheScopeAndRestoresTheSavedPriority) {
  // A thread of its own, so that the test's priority stays as it was.
  std::thread([] {
    ASSERT_TRUE(win32::SetThreadPriority(win32::GetCurrentThread(), win32::THREAD_PRIORITY_HIGHEST));
    {
      ScopedThreadPriority lowered(kBelowNormal);
      EXPECT_EQ(lowered.saved(), 2);
      EXPECT_EQ(win32::GetThreadPriority(win32::GetCurrentThread()), -1);
      lowered.Restore();
      EXPECT_EQ(win32::GetThreadPriority(win32::GetCurrentThread()), 2);
      ASSERT_TRUE(win32::SetThreadPriority(win32::GetCurrentThread(), win32::THREAD_PRIORITY_LOWEST));
    }
    // Restored once only: the scope's end leaves the later change alone.
    EXPECT_EQ(win32::GetThreadPriority(win32::GetCurrentThread()), -2);
    {
      ScopedThreadPriority lowered(kBelowNormal);
    }
    EXPECT_EQ(win32::GetThreadPriority(win32::GetCurrentThread()), -2);
  }).join();
}

}  // namespace
}  // namespace platform_utils
