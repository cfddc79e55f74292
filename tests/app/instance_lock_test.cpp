/*
 * Acquires the lock on a temporary folder and checks the file it leaves, the refusal of a second
 * holder, the hand-over once the first is gone and the text given when the file cannot be made.
 * Outcome and message are checked together, because the message carries the path or the holder's
 * pid.
 */
#include "instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "doubles/temp_folder.h"

namespace ztr_app {
namespace {

using oru::test::TempFolder;

TEST(InstanceLockTest, OneHolderPerFolderNamedByItsPidUntilItGoes) {
  TempFolder folder;
  auto first = std::make_unique<InstanceLock>();
  std::string message;
  ASSERT_EQ(first->Acquire(folder.path(), &message), InstanceLock::Outcome::kHeld) << message;
  const std::string file = folder.File(InstanceLock::kFileName);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            std::to_string(::getpid()) + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A lock is the open file's, so a second one in this process is refused too.
  InstanceLock second;
  EXPECT_EQ(second.Acquire(folder.path(), &message), InstanceLock::Outcome::kBusy);
  EXPECT_EQ(message, "the data folder " + folder.path() + " is in use by another ztr-service (pid " +
                         std::to_string(::getpid()) + ")");

  // Destroying the holder is what frees the folder. `second` is reused after its refusal, so a
  // kBusy outcome must leave the object able to try again.
  first.reset();
  EXPECT_EQ(second.Acquire(folder.path(), &message), InstanceLock::Outcome::kHeld) << message;
}

TEST(InstanceLockTest, ALockFileThatCannotBeMadeFailsWithTheReason) {
  TempFolder folder;
  InstanceLock lock;
  std::string message;
  // The parent folder does not exist, so creation stops with ENOENT, whose system text ends the
  // message; Acquire does not make the folder itself.
  EXPECT_EQ(lock.Acquire(folder.File("missing"), &message), InstanceLock::Outcome::kFailed);
  EXPECT_EQ(message, "cannot create the lock file " + folder.File("missing") + "/" + InstanceLock::kFileName +
                         ": No such file or directory");
}

}  // namespace
}  // namespace ztr_app
