#include "core/support/read_write_lock.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/exception.h"
#include "win32/system/call_faults.h"

namespace product_platform {
namespace {

void AwaitWaiting(ReadWriteLock& lock, uint32_t count) {
  while (lock.WaitingCount() < count) std::this_thread::yield();
}

TEST(ReadWriteLockTest, TheOwnerReEntersAndOthersWaitForIt) {
  ReadWriteLock lock("read_write_lock_test", 1);
  lock.LockExclusive();
  lock.LockExclusive();  // re-entered
  lock.LockShared();     // the owner reads too
  lock.UnlockShared();

  std::atomic<int> readers_in{0};
  std::thread reader_a([&] {
    lock.LockShared();
    ++readers_in;
    lock.UnlockShared();
  });
  std::thread reader_b([&] {
    lock.LockShared();
    ++readers_in;
    lock.UnlockShared();
  });
  AwaitWaiting(lock, 2);
  EXPECT_EQ(readers_in.load(), 0) << "readers wait for the writer";
  lock.UnlockExclusive();
  EXPECT_EQ(lock.WaitingCount(), 2u) << "still held once";
  lock.UnlockExclusive();
  reader_a.join();
  reader_b.join();
  EXPECT_EQ(readers_in.load(), 2);

  // A writer waits for a reader; a reader after it waits for the writer.
  lock.LockShared();
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    lock.LockExclusive();
    writer_in = true;
    lock.UnlockExclusive();
  });
  AwaitWaiting(lock, 1);
  std::atomic<bool> late_reader_in{false};
  std::thread late_reader([&] {
    lock.LockShared();
    late_reader_in = true;
    lock.UnlockShared();
  });
  AwaitWaiting(lock, 2);
  EXPECT_FALSE(writer_in.load());
  EXPECT_FALSE(late_reader_in.load());
  lock.UnlockShared();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(writer_in.load());
  EXPECT_TRUE(late_reader_in.load());
}

TEST(ReadWriteLockTest, AFailedWaitThrows) {
  ReadWriteLock lock("read_write_lock_test", 2);
  std::thread owner([&] { lock.LockExclusive(); });
  owner.join();  // the lock stays with that thread
  win32::ScopedCallFailure failure("WaitForSingleObjectEx", 5);
  EXPECT_THROW(lock.LockShared(), oru::ResultCodeException);
  EXPECT_THROW(lock.LockExclusive(), oru::ResultCodeException);
  EXPECT_EQ(lock.WaitingCount(), 0u);
}

}  // namespace
}  // namespace product_platform
