/*
 * Checks the two test aids that other tests rely on: failures injected by call name, which
 * TakeCallFailure hands out and uses up, and a log of calls kept while a ScopedCallLog lives.
 */
#include "win32/system/call_faults.h"

#include <gtest/gtest.h>

#include "win32/system/call_log.h"

namespace win32 {
namespace {

TEST(CallFaultsTest, CountedAndScopedInjections) {
  ClearCallFailures();
  DWORD error = 0;
  EXPECT_FALSE(TakeCallFailure("X", &error));
  InjectCallFailure("X", 5, 2);
  EXPECT_TRUE(TakeCallFailure("X", &error));
  EXPECT_EQ(error, 5u);
  EXPECT_FALSE(TakeCallFailure("Y", &error));
  EXPECT_TRUE(TakeCallFailure("X", &error));
  EXPECT_FALSE(TakeCallFailure("X", &error));
  {
    // Without a count the failure repeats until the scope ends, and then leaves nothing behind.
    ScopedCallFailure failure("X", 6);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(TakeCallFailure("X", &error));
    EXPECT_EQ(error, 6u);
  }
  EXPECT_FALSE(TakeCallFailure("X", &error));
}

TEST(CallFaultsTest, AFailureAfterSomeCallsComesMidway) {
  ClearCallFailures();
  DWORD error = 0;
  // Error 7 for one call, after two that pass.
  InjectCallFailureAfter("X", 7, 2, 1);
  EXPECT_FALSE(TakeCallFailure("X", &error));
  EXPECT_FALSE(TakeCallFailure("X", &error));
  EXPECT_TRUE(TakeCallFailure("X", &error));
  EXPECT_EQ(error, 7u);
  EXPECT_FALSE(TakeCallFailure("X", &error));
}

TEST(CallLogTest, RecordsOnlyWhileAScopeLives) {
  LogCall("Before");
  ScopedCallLog log;
  LogCall("Call");
  LogCall("Call detail");
  LogCall("Caller");
  // Matches the whole first word: "Call" and "Call detail" count, "Caller" does not.
  EXPECT_EQ(log.Count("Call"), 2u);
  EXPECT_EQ(log.Entries().size(), 3u);
  log.Clear();
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
}  // namespace win32
