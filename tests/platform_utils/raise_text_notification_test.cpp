#include "platform_utils/raise_text_notification.h"

#include <gtest/gtest.h>

#include <vector>

#include "win32/processes/raise_exception.h"

namespace diagnostics_text {
namespace {

struct Seen {
  win32::DWORD code = 0;
  win32::DWORD flags = 0xFF;
  std::vector<win32::ULONG_PTR> arguments;
  int calls = 0;
};

void Record(win32::DWORD code, win32::DWORD flags, win32::DWORD count, const win32::ULONG_PTR* arguments,
            void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->code = code;
  seen->flags = flags;
  seen->arguments.assign(arguments, arguments + count);
  ++seen->calls;
}

TEST(RaiseTextNotificationTest, TheHookSeesTheCodeAndTheTextAndExecutionGoesOn) {
  Seen seen;
  const auto previous = win32::SetDebugExceptionHook(&Record, &seen);
  const char* text = "diagnostic text";
  RaiseTextNotification(text);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, 0x42849FC0u);
  EXPECT_EQ(seen.flags & win32::EXCEPTION_NONCONTINUABLE, 0u);
  ASSERT_EQ(seen.arguments.size(), 1u);
  EXPECT_EQ(seen.arguments[0], reinterpret_cast<win32::ULONG_PTR>(text));
  RaiseTextNotification(nullptr);
  EXPECT_EQ(seen.calls, 2);
  EXPECT_TRUE(seen.arguments.empty());
  win32::SetDebugExceptionHook(previous, nullptr);
  // Without a hook nothing stops the program either.
  RaiseTextNotification("unseen");
  EXPECT_EQ(seen.calls, 2);
}

}  // namespace
}  // namespace diagnostics_text
