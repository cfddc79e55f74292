/*
 * Tests named mutexes and events that separate processes can share through a folder on disk. Two
 * kinds of child take part: this same binary started again, which becomes a mutex probe before
 * main runs, and a fixture program that plays a script of event steps. Children learn the folder,
 * and for shared events also the scope, from their environment. The test fixture gives each test a
 * folder of its own, so a name used in one test is not met in the next.
 */
#include "win32/processes/named_objects.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doubles/temp_folder.h"
#include "win32/files/files.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/security/acl.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable.
extern char** environ;

namespace win32 {
namespace {

// A process acts as the mutex probe only when both variables are set. RunChild adds them to the
// child's environment and leaves that of this process alone.
constexpr const char* kChildFolderVariable = "ZTR_NAMED_MUTEX_CHILD_FOLDER";
constexpr const char* kChildNameVariable = "ZTR_NAMED_MUTEX_CHILD_NAME";

// In a child started by the tests: creates the named mutex and exits with
// 0 when it was new, 1 when it existed (183), 2 on failure.
[[maybe_unused]] const bool kIsChild = [] {
  // Runs during static initialisation, before any test. In the parent the variables are absent and
  // it returns at once; in a child it ends the process, so no test runs there.
  const char* folder = std::getenv(kChildFolderVariable);
  const char* name = std::getenv(kChildNameVariable);
  if (folder == nullptr || name == nullptr) return false;
  SetNamedObjectFolder(folder);
  HANDLE mutex = CreateMutexA(nullptr, kTrue, name);
  // The last error is read straight after the create, before another call could change it. _exit
  // skips exit handlers and static destructors, as main has not begun.
  _exit(mutex == nullptr ? 2 : GetLastError() == kErrorAlreadyExists ? 1 : 0);
}();

// Starts this binary again with the two variables added and waits for it. The result is the exit
// code set by the initialiser above, or -1 when the child could not be started or did not exit
// normally.
int RunChild(const std::string& folder, const std::string& name) {
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  variables.push_back(std::string(kChildFolderVariable) + "=" + folder);
  variables.push_back(std::string(kChildNameVariable) + "=" + name);
  std::vector<char*> envp;
  // The pointers are taken only once the list is complete, since a later push_back could move the
  // strings and leave them dangling.
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  // Linux resolves this link to the running program, so no path to the test binary is needed. It
  // is an array because argv takes pointers to writable text.
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class NamedObjectsTest : public ::testing::Test {
 protected:
  // The path is built from m_root, which must therefore be declared before m_objects. The folder
  // is only named here; the first named object creates it, which lets a test make it beforehand
  // with another mode.
  NamedObjectsTest() : m_objects(m_root.File("objects")) { SetNamedObjectFolder(m_objects); }
  ~NamedObjectsTest() override {
    // The folder setting and the injected failures are not members of the fixture, so they would
    // otherwise carry over into the next test.
    SetNamedObjectFolder("");
    ClearCallFailures();
  }

  oru::test::TempFolder m_root;
  const std::string m_objects;
};

TEST_F(NamedObjectsTest, ANamedMutexExistsUntilItsLastHandleCloses) {
  HANDLE first = CreateMutexA(nullptr, kTrue, "Global\\guard-a");
  ASSERT_NE(first, nullptr);
  // New and existing objects both give a valid handle, and only the last error tells them apart. A
  // fresh object must therefore write success there and not leave an older code standing.
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  HANDLE second = CreateMutexA(nullptr, kTrue, "Global\\guard-a");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // The same object behind both handles: the owner takes it again.
  EXPECT_EQ(WaitForSingleObjectEx(second, 0, kFalse), WAIT_OBJECT_0);
  // This gives back only what the wait took. The ownership from the creation remains, so the
  // handles below are closed on a mutex that is still owned.
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  // Closing an owned mutex's last handle ends it, owned or not.
  HANDLE again = CreateMutexA(nullptr, kTrue, "Global\\guard-a");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_TRUE(CloseHandle(again));
  struct stat st{};
  ASSERT_EQ(::stat(m_objects.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must allow the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedObjectsTest, ANamedMutexIsSeenByAnotherProcess) {
  EXPECT_EQ(RunChild(m_objects, "Global\\shared"), 0);
  HANDLE held = CreateMutexA(nullptr, kTrue, "Global\\shared");
  ASSERT_NE(held, nullptr);
  // While this process holds its handle, the child finds the name taken and exits with 1. Another
  // name is still new to it and gives 0.
  EXPECT_EQ(RunChild(m_objects, "Global\\shared"), 1);
  EXPECT_EQ(RunChild(m_objects, "Global\\other"), 0);
  EXPECT_TRUE(CloseHandle(held));
  // The child that found the name taken ended without closing its handle, so the 0 here also shows
  // that a process's end gives up its hold.
  EXPECT_EQ(RunChild(m_objects, "Global\\shared"), 0);
}

TEST_F(NamedObjectsTest, AFolderOthersCanReachIsRefused) {
  // Made ahead of the first named object, with a mode that lets others in. Such a folder is
  // refused, not used or quietly tightened.
  ASSERT_EQ(::mkdir(m_objects.c_str(), 0755), 0);
  EXPECT_EQ(CreateMutexA(nullptr, kFalse, "open-folder"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // Unnamed mutexes need no folder.
  HANDLE plain = CreateMutexA(nullptr, kFalse, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(CloseHandle(plain));
}

TEST_F(NamedObjectsTest, NamedEventsOpenTheSameObject) {
  HANDLE created = CreateEventW(nullptr, kFalse, kFalse, u"Global\\facade");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  ScopedCallLog log;
  HANDLE opened = OpenEventW(SYNCHRONIZE, kFalse, u"Global\\facade");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"OpenEventW 0x00100000 Global\\facade"}));
  // Asks for a manual-reset event that starts signalled, but the event exists already and both
  // wishes are ignored. If they were not, the next wait would go through at once.
  HANDLE again = CreateEventW(nullptr, kTrue, kTrue, u"Global\\facade");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // Auto-reset and not signalled, as first made.
  EXPECT_EQ(WaitForSingleObjectEx(opened, 0, kFalse), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(created));
  // One set lets one wait through and resets the event, so the wait on the third handle times out
  // although it leads to the same object.
  EXPECT_EQ(WaitForSingleObjectEx(opened, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(again, 0, kFalse), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE h : {created, opened, again}) EXPECT_TRUE(CloseHandle(h));
  // Opening never creates, so once all three handles are closed the name gives error 2.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, kFalse, u"Global\\facade"), nullptr);
  EXPECT_EQ(GetLastError(), 2u);
}

// The setup fixture as another process: it plays `script` (its "set" and
// "wait" steps open events of this test's folder) and logs into `folder`.
pid_t StartFixture(const std::string& objects, const std::string& folder, const std::string& script,
                   bool share_events = true) {
  // The temporary stream closes at the end of the statement, so the whole script is on disk before
  // the program starts.
  std::ofstream(folder + "/script") << script;
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  std::string program = std::string(dir != nullptr ? dir : ".") + "/lib/ztr-fake-setup";
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  variables.push_back("FAKE_SETUP_OBJECT_FOLDER=" + objects);
  // Without the scope the child shares the folder but not the events, which is how a test plays a
  // stranger.
  if (share_events) variables.push_back(std::string(kNamedEventScopeVariable) + "=" + NamedEventScope());
  variables.push_back("MV_SETUP_TEMP_FOLDER=" + folder);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Blocks until the child has ended and collects it, so it can be called once for each child. An
// end without an exit code, as by a signal, gives -1.
int ExitOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(NamedObjectsTest, AGlobalEventIsSeenByAnotherProcess) {
  // Both events must exist before the child starts, because its script opens them by name and does
  // not create them.
  HANDLE ready = CreateEventW(nullptr, kFalse, kFalse, u"Global\\setup-ready");
  HANDLE go = CreateEventW(nullptr, kTrue, kFalse, u"Global\\setup-go");
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(go, nullptr);
  const pid_t child = StartFixture(m_objects, m_root.path(),
                                   "set Global\\setup-ready\nwait Global\\setup-go\nwait Global\\setup-go\n");
  ASSERT_GT(child, 0);
  // The child's SetEvent lets this process's wait through, once.
  EXPECT_EQ(WaitForSingleObjectEx(ready, INFINITE, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(ready, 0, kFalse), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto-reset";
  // A manual-reset event stays set for both of the child's waits.
  EXPECT_TRUE(SetEvent(go));
  EXPECT_EQ(ExitOf(child), 0);
  // The log is read after the child has ended and is complete by then. Its first line is cut off;
  // if there were no newline, npos + 1 would wrap to 0 and the whole text would be compared.
  EXPECT_EQ(ReadText(m_root.File("log")).substr(ReadText(m_root.File("log")).find('\n') + 1),
            "set Global\\setup-ready\nwait Global\\setup-go\nwait Global\\setup-go\ndone\n");
  EXPECT_EQ(WaitForSingleObjectEx(go, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(go));
  EXPECT_EQ(WaitForSingleObjectEx(go, 0, kFalse), static_cast<DWORD>(WAIT_TIMEOUT));

  // A name no process holds any more is gone for the others too.
  for (HANDLE h : {ready, go}) EXPECT_TRUE(CloseHandle(h));
  // The first run's log goes away, so the text found below can only come from the second.
  std::remove(m_root.File("log").c_str());
  const pid_t late = StartFixture(m_objects, m_root.path(), "set Global\\setup-ready\n");
  EXPECT_EQ(ExitOf(late), 1);
  EXPECT_NE(ReadText(m_root.File("log")).find("set Global\\setup-ready failed"), std::string::npos);
}

// A set of a machine-wide manual-reset event releases the waits already
// begun, even when it is reset at once.
TEST_F(NamedObjectsTest, ASetOfAGlobalEventReleasesItsWaitersEvenWhenResetAtOnce) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  HANDLE event = CreateEventW(nullptr, kTrue, kFalse, u"Global\\pulse");
  ASSERT_NE(event, nullptr);
  // Neither of the expected wait results, so an answer that was never written would show.
  DWORD answer = 0xDEAD;
  std::thread waiter([&] { answer = WaitForSingleObjectEx(event, 60'000, kFalse); });
  // The set must not come before the waiter has begun to wait, or the event would be reset again
  // by then and the pulse missed. The clock moves only by Advance, so the wait cannot run out
  // meanwhile.
  clock.AwaitPendingWaits(1);
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(ResetEvent(event));
  // Had the pulse been missed, this would end the wait with a timeout, and the test would fail
  // without hanging at the join.
  clock.Advance(60'000);
  waiter.join();
  EXPECT_EQ(answer, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, kFalse), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST_F(NamedObjectsTest, AProcessOutsideTheServicesScopeDoesNotMeetItsGlobalEvents) {
  HANDLE ready = CreateEventW(nullptr, kFalse, kFalse, u"Global\\setup-ready");
  ASSERT_NE(ready, nullptr);
  // Started by someone else, the program has a scope of its own.
  const pid_t stranger = StartFixture(m_objects, m_root.path(), "set Global\\setup-ready\n", false);
  EXPECT_EQ(ExitOf(stranger), 1);
  // The child named the same event in the same folder, yet this one must stay unset.
  EXPECT_EQ(WaitForSingleObjectEx(ready, 0, kFalse), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(CloseHandle(ready));
}

TEST_F(NamedObjectsTest, AGlobalEventFileOthersCouldReachIsRefused) {
  HANDLE event = CreateEventW(nullptr, kFalse, kFalse, u"Global\\guarded");
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(CloseHandle(event));
  // The one file of the name that is not the service's alone.
  std::string file;
  // The event's file outlives its last handle, so it can still be found here. The search goes by
  // extension and assumes nothing else about the file's name.
  for (const auto& entry : std::filesystem::directory_iterator(m_objects + "/events-" + NamedEventScope())) {
    if (entry.path().extension() == ".event") file = entry.path().string();
  }
  ASSERT_FALSE(file.empty());
  // Opens the file to reading and writing by everyone. Both creating and opening must then refuse
  // it, although the folders around it are unchanged.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(CreateEventW(nullptr, kFalse, kFalse, u"Global\\guarded"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, kFalse, u"Global\\guarded"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(NamedObjectsTest, NamesAreOneNamespaceAndFailuresCanBeInjected) {
  HANDLE mutex = CreateMutexA(nullptr, kFalse, "both");
  ASSERT_NE(mutex, nullptr);
  // The name is held by an object of another kind, so even a create fails, where a second mutex of
  // that name would get a handle.
  EXPECT_EQ(CreateEventW(nullptr, kFalse, kFalse, u"both"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, kFalse, u"both"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_TRUE(CloseHandle(mutex));

  struct Case {
    const char* call;
  };
  for (const Case& c : {Case{"CreateEventW"}, Case{"OpenEventW"}, Case{"CreateMutexA"}}) {
    SCOPED_TRACE(c.call);
    ScopedCallFailure failure(c.call, kErrorAccessDenied);
    HANDLE h = std::string(c.call) == "CreateMutexA" ? CreateMutexA(nullptr, kFalse, "x")
               : std::string(c.call) == "OpenEventW" ? OpenEventW(SYNCHRONIZE, kFalse, u"x")
                                                     : CreateEventW(nullptr, kFalse, kFalse, u"x");
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  }
}

TEST_F(NamedObjectsTest, TheCreatingDaclIsKeptWhileTheObjectLives) {
  // The list claims all 64 bytes though it has no entries, so the kept copy must have the full
  // size and not just the header.
  std::vector<uint8_t> bytes(64, 0);
  auto* acl = reinterpret_cast<ACL*>(bytes.data());
  ASSERT_TRUE(InitializeAcl(acl, 64, ACL_REVISION));
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, kTrue, acl, kFalse));
  // The descriptor only points to the list, so the buffer must stay in place until the mutex has
  // been created.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, kFalse};
  HANDLE mutex = CreateMutexA(&attributes, kFalse, "with-dacl");
  ASSERT_NE(mutex, nullptr);
  std::vector<uint8_t> kept;
  ASSERT_TRUE(GetNamedObjectDacl("with-dacl", &kept));
  EXPECT_EQ(kept, bytes);
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_FALSE(GetNamedObjectDacl("with-dacl", &kept));
}

}  // namespace
}  // namespace win32
