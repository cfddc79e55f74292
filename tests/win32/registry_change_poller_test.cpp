#include "win32/registry/registry_change_poller.h"

#include <gtest/gtest.h>

#include "doubles/temp_folder.h"
#include "win32/processes/apc.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/registry/registry.h"
#include "win32/registry/sqlite_registry_store.h"
#include "win32/system/clock.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

// This process's store and poller on one connection, "another process"
// writing through a second connection to the same file.
TEST(RegistryChangePollerTest, AnotherProcesssWriteSignalsTheArmedKeyAndOwnWritesSignalOnce) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  TempFolder folder;
  auto mine = SqliteRegistry::Open(folder.path());
  auto theirs = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(mine && theirs);
  SqliteRegistryStore store(mine);
  ScopedRegistryStoreOverride installed(store);
  SetRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Shared\\Below", u"Start", 1);

  RegistryChangePoller poller(mine);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_NOTIFY, &key), 0);
  const HANDLE event = CreateEventW(nullptr, kFalse, kFalse, nullptr);
  ASSERT_NE(event, nullptr);
  const auto arm = [&] {
    ASSERT_EQ(RegNotifyChangeKeyValue(key, kTrue, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, kTrue),
              0);
  };
  // One interval passes, and the poll it ends has run.
  uint64_t polls = 0;
  const auto poll = [&] {
    clock.AwaitPendingWaits(1);
    clock.Advance(RegistryChangePoller::kIntervalMs);
    poller.AwaitPolls(++polls);
  };
  const auto signalled = [&] { return WaitForSingleObjectEx(event, 0, kFalse) == WAIT_OBJECT_0; };

  // A value written below the key by the other side.
  arm();
  SqliteRegistry::KeyId below = 0;
  ASSERT_EQ(theirs->OpenKey(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Software\\Shared\\Below",
                            &below),
            0u);
  const DWORD two = 2;
  ASSERT_EQ(theirs->SetValue(below, u"Start", REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), 0u);
  EXPECT_FALSE(signalled());
  poll();
  EXPECT_TRUE(signalled());

  // The key below deleted by the other side.
  arm();
  ASSERT_EQ(theirs->DeleteKey(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Software\\Shared\\Below",
                              true),
            0u);
  poll();
  EXPECT_TRUE(signalled());

  // An own write signals at once, and the poll after it adds nothing.
  arm();
  SetRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Shared", u"Own", 3);
  EXPECT_TRUE(signalled());
  arm();
  poll();
  EXPECT_FALSE(signalled());

  EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_TRUE(CloseHandle(event));
}

}  // namespace
}  // namespace win32
