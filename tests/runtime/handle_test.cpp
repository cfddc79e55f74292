/*
 * Checks who closes an event handle, and how often, while it passes through the owning Handle
 * class. Each ownership test keeps the raw value beside the owner and later tries to close it
 * directly: a refusal shows that the owner has already closed it. That probe closes a handle that
 * is still open, so it is used once the owner should be done with the value. The remaining tests
 * cover the module lookup and the conversion of a failed call's error.
 */
#include "runtime/handle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "runtime/result.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/modules.h"
#include "win32/system/last_error.h"

namespace oru::win32 {
namespace {

::win32::HANDLE NewEvent() { return ::win32::CreateEventA(nullptr, ::win32::kTrue, ::win32::kFalse, nullptr); }

// True when `handle` is still open (and now closed by the probe).
bool CloseStillWorks(::win32::HANDLE handle) { return ::win32::CloseHandle(handle) != ::win32::kFalse; }

TEST(HandleTest, CloseTwiceAnswersZeroBothTimesAndClosesOnce) {
  ::win32::HANDLE raw = NewEvent();
  ASSERT_NE(raw, nullptr);
  Handle handle(raw);
  EXPECT_EQ(handle.Close(), 0);
  EXPECT_EQ(handle.get(), nullptr);
  EXPECT_EQ(handle.Close(), 0);
  ::win32::SetLastError(0);
  // The last error was cleared just before, so the invalid-handle code checked next comes from
  // this probe.
  EXPECT_FALSE(CloseStillWorks(raw));
  EXPECT_EQ(::win32::GetLastError(), ::win32::kErrorInvalidHandle);
}

TEST(HandleTest, AFailedCloseAnswersTheConvertedErrorAndStillClearsTheField) {
  ::win32::HANDLE raw = NewEvent();
  // Closes the handle directly, so the Handle built next owns a value that is already stale.
  ASSERT_TRUE(CloseStillWorks(raw));
  Handle handle(raw);
  EXPECT_EQ(handle.Close(), MakeResult(0x80010101));  // error 6
  EXPECT_EQ(handle.get(), nullptr);
  // The failed close has emptied the field, so there is nothing left to close and the answer is 0.
  EXPECT_EQ(handle.Close(), 0);
}

TEST(HandleTest, CloseHandleCheckedClearsTheFieldAndAnswersTheWin32Error) {
  ::win32::HANDLE raw = NewEvent();
  Handle handle(raw);
  // Answers the plain Win32 error, where Handle::Close answers a converted result code.
  EXPECT_EQ(CloseHandleChecked(handle), 0u);
  EXPECT_EQ(handle.get(), nullptr);
  // Nothing left to close: neither a later close nor the destructor closes
  // the value again.
  EXPECT_EQ(CloseHandleChecked(handle), 0u);
  EXPECT_EQ(handle.Close(), 0);
  EXPECT_FALSE(CloseStillWorks(raw));

  // The raw value was closed above, so this owner starts with a stale handle.
  Handle stale(raw);
  EXPECT_EQ(CloseHandleChecked(stale), ::win32::kErrorInvalidHandle);
  EXPECT_EQ(stale.get(), nullptr);
}

TEST(HandleTest, DestructionResetAndMoveCloseEachHandleOnce) {
  ::win32::HANDLE first = NewEvent();
  ::win32::HANDLE second = NewEvent();
  ::win32::HANDLE third = NewEvent();
  {
    Handle handle(first);
    // Reset closes the handle held so far and takes over the new one.
    handle.Reset(second);
    EXPECT_FALSE(CloseStillWorks(first));
    EXPECT_EQ(handle.get(), second);

    Handle moved(std::move(handle));
    // The moved-from owner is read on purpose: it must be empty, or its destructor would close the
    // second handle too.
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(moved.get(), second);

    Handle target(third);
    // The target already owns a handle, which move assignment has to close before its value is
    // lost.
    target = std::move(moved);
    EXPECT_FALSE(CloseStillWorks(third));
    EXPECT_EQ(target.get(), second);
  }
  // Three owners ended with the block, but only target still held this handle.
  EXPECT_FALSE(CloseStillWorks(second));
}

TEST(HandleTest, DetachGivesTheHandleUpUnclosed) {
  ::win32::HANDLE raw = NewEvent();
  {
    Handle handle(raw);
    EXPECT_EQ(handle.Detach(), raw);
  }
  // The probe also closes the detached handle, which no longer has an owner.
  EXPECT_TRUE(CloseStillWorks(raw));
}

TEST(HandleTest, GetModuleHandle) {
  // A recognisable value that is only compared, to show whether the call wrote to its output.
  const auto kUntouched = reinterpret_cast<::win32::HMODULE>(uintptr_t{0x1234});
  struct Case {
    const char16_t* name;
    bool found;
    uint32_t error;
  };
  const Case kCases[] = {
      {u"kernel32.dll", true, 0},
      {u"KERNEL32", true, 0},
      {nullptr, true, 0},  // the program
      {u"nosuch.dll", false, ::win32::kErrorModNotFound},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name != nullptr ? "named" : "null");
    ::win32::HMODULE module = kUntouched;
    // Starts non-zero, so the expected 0 on success proves that the error is written then as well.
    uint32_t error = 0xFFFF;
    ::win32::SetLastError(0);
    GetModuleHandle(c.name, module, error);
    EXPECT_EQ(error, c.error);
    if (c.found) {
      EXPECT_EQ(module, ::win32::GetModuleHandleW(c.name));
      EXPECT_NE(module, nullptr);
    } else {
      // Only the error is set.
      EXPECT_EQ(module, kUntouched);
    }
  }
}

TEST(HandleTest, ResultFromFailedCallNeverAnswersSuccess) {
  EXPECT_EQ(detail::ResultFromFailedCall(8), MakeResult(0x80000041));
  EXPECT_EQ(detail::ResultFromFailedCall(6), MakeResult(0x80010101));
  // Error 0 would convert to 0 and look like success, so a failed call that left no error answers
  // 0x80000040 instead.
  EXPECT_EQ(detail::ResultFromFailedCall(0), MakeResult(0x80000040));
}

}  // namespace
}  // namespace oru::win32
