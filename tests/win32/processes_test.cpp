/*
 * Exercises process creation, from token handling to exit codes, against a process table that the
 * tests can inspect. A child is a registered function, a registered executable or a real program
 * file; a suspended one waits at a gate until ResumeThread or TerminateProcess. Most tests prepare
 * a token or identity, start a child, wait on its handle and then compare the stored ProcessRecord
 * with what was asked. Timed waits run on a manual clock, so a test must see the waiter asleep
 * before it moves time or ends the child. The later fixture adds real files, whose modes, owners
 * and uids the system itself confirms.
 */
#include "win32/processes/processes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "doubles/identity_fixture.h"
#include "doubles/temp_folder.h"
#include "win32/processes/apc.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/security/rpc_context.h"
#include "win32/system/clock.h"

namespace win32::test {
namespace {

// Gives each test an empty process table, a user session 2 and a clock that moves only when told.
class ProcessesTest : public IdentityFixture {
 protected:
  // The clock is declared before the override, so it is built first and destroyed last; the
  // override never refers to a dead clock.
  ProcessesTest() : m_clock_override(clock) {
    ResetProcessTable();
    AddSession(2, MakeLocalUserIdentity(u"alice", 1001));
  }
  // The reset joins the programs, but only after the test body has returned. A test whose program
  // uses local variables by reference must see that program finished before it ends.
  ~ProcessesTest() override { ResetProcessTable(); }

  // The caller owns the handle and has to close it. EXPECT is used because ASSERT cannot return
  // from a function that yields a value.
  static HANDLE OwnToken() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    return token;
  }

  static DWORD SessionOf(HANDLE token) {
    // The start value is no session used here, so a query that wrote nothing cannot pass for
    // session 0.
    DWORD session = 0xFFFF;
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size));
    return session;
  }

  // Starts `image` suspended with a plain record on `token`.
  PROCESS_INFORMATION Start(HANDLE token, const char16_t* image, DWORD flags = CREATE_SUSPENDED,
                            void* environment = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // lpDesktop takes a writable string, hence an array and not a literal. It lives only as long
    // as this function, yet the desktop is read from the record later.
    char16_t desktop[] = u"winsta0\\default";
    startup.lpDesktop = desktop;
    // The command line must be writable as well. The image is quoted so that a path with spaces
    // stays one argument: stubborn becomes "stubborn" -x, quotes included.
    std::u16string line = std::u16string(u"\"") + image + u"\" -x";
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(CreateProcessAsUserW(token, image, line.data(), nullptr, nullptr, kFalse, flags, environment, nullptr,
                                     &startup, &started))
        << GetLastError();
    return started;
  }

  ManualClock clock;

 private:
  ScopedClockOverride m_clock_override;
};

// Follows one token through restriction, a change of session and duplication, then starts a child
// on the result to see that the record carries both properties.
TEST_F(ProcessesTest, ARestrictedCopyKeepsOnlyChangeNotifyAndTakesTheSessionItIsGiven) {
  HANDLE own = OwnToken();
  HANDLE restricted = nullptr;
  ASSERT_TRUE(CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &restricted));
  const DWORD session = 2;
  ASSERT_TRUE(SetTokenInformation(restricted, TokenSessionId, &session, sizeof session));
  EXPECT_EQ(SessionOf(restricted), 2u);
  // The restricted token is a separate object, so setting its session must not reach back to the
  // token it was made from.
  EXPECT_EQ(SessionOf(own), 0u) << "the original keeps its session";

  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(restricted, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &duplicate));
  EXPECT_EQ(SessionOf(duplicate), 2u);

  SetEnvironmentBlockStrings({});
  RegisterProcessProgram(u"probe", [](ChildProcess&) -> DWORD { return 0; });
  // With flags 0 the child starts at once, so no ResumeThread is needed before the wait.
  PROCESS_INFORMATION started = Start(duplicate, u"C:\\p\\probe", 0);
  ASSERT_EQ(WaitForSingleObjectEx(started.hProcess, INFINITE, kFalse), WAIT_OBJECT_0);
  const ProcessRecord record = ProcessRecords().at(0);
  LUID change_notify{};
  ASSERT_TRUE(LookupPrivilegeLuid(u"SeChangeNotifyPrivilege", &change_notify));
  // The loop demands that nothing but this privilege is left; a record without privileges would
  // pass as well.
  for (const IdentityPrivilege& privilege : record.privileges) EXPECT_EQ(privilege.luid.LowPart, change_notify.LowPart);
  EXPECT_EQ(record.session, 2u);
  for (HANDLE h : {own, restricted, duplicate, started.hProcess, started.hThread}) CloseHandle(h);
}

TEST_F(ProcessesTest, TokenCallsRefuseWhatTheyDoNotModel) {
  HANDLE own = OwnToken();
  HANDLE query_only = nullptr;
  // The duplicate asks for the query right alone, which gives the cases below a valid handle that
  // lacks the duplicate and adjust rights.
  ASSERT_TRUE(DuplicateTokenEx(own, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenPrimary, &query_only));
  HANDLE out = nullptr;
  const DWORD session = 1;
  // Each case departs from a working call in one respect, so the error can be traced to that
  // respect.
  const struct {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"other restriction flags",
       [&] { return CreateRestrictedToken(own, 0x2, 0, nullptr, 0, nullptr, 0, nullptr, &out); },
       kErrorInvalidParameter},
      {"restricting SIDs", [&] { return CreateRestrictedToken(own, 1, 0, nullptr, 0, nullptr, 1, nullptr, &out); },
       kErrorInvalidParameter},
      {"no duplicate right",
       [&] { return CreateRestrictedToken(query_only, 1, 0, nullptr, 0, nullptr, 0, nullptr, &out); },
       kErrorAccessDenied},
      {"another class", [&] { return SetTokenInformation(own, TokenUser, &session, sizeof session); },
       kErrorInvalidParameter},
      {"no adjust right", [&] { return SetTokenInformation(query_only, TokenSessionId, &session, sizeof session); },
       kErrorAccessDenied},
      {"closed handle",
       [&] {
         return DuplicateTokenEx(reinterpret_cast<HANDLE>(0x7777), TOKEN_QUERY, nullptr, SecurityImpersonation,
                                 TokenPrimary, &out);
       },
       kErrorInvalidHandle},
  };
  for (const auto& c : cases) {
    // A stale code from the previous case could otherwise look like the expected one.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  {
    ScopedCallFailure failure("CreateRestrictedToken", 1314, 1);
    EXPECT_FALSE(CreateRestrictedToken(own, 1, 0, nullptr, 0, nullptr, 0, nullptr, &out));
    EXPECT_EQ(GetLastError(), 1314u);
  }
  // This covers all the refused calls above: none of them may hand out a token.
  EXPECT_EQ(out, nullptr);
  CloseHandle(query_only);
  CloseHandle(own);
}

// The program notes what it sees from inside, and the test compares this with the token,
// environment and command line it passed in.
TEST_F(ProcessesTest, ASuspendedChildRunsOnlyAfterResumeInItsIdentityWithItsEnvironment) {
  // This flag is read while the child may still be alive, so it is atomic. The plain variables are
  // read only after the wait on the process has returned.
  std::atomic<bool> ran{false};
  DWORD seen_pid = 0;
  DWORD seen_session = 0xFFFF;
  DWORD seen_client = 0;
  std::vector<std::u16string> seen_environment;
  std::u16string seen_line;
  RegisterProcessProgram(u"ztr-probe", [&](ChildProcess& process) -> DWORD {
    seen_pid = process.pid();
    seen_line = process.command_line();
    seen_environment = process.environment();
    HANDLE token = nullptr;
    // The program asks for the token of its own thread, because that is where the identity of a
    // function run as a child shows.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, kTrue, &token)) {
      DWORD size = 0;
      GetTokenInformation(token, TokenSessionId, &seen_session, sizeof seen_session, &size);
      CloseHandle(token);
    }
    RPC_CALL_ATTRIBUTES_V2_W attributes{};
    // Version selects the layout of the structure, and Flags asks for the client pid to be filled
    // in.
    attributes.Version = 2;
    attributes.Flags = RPC_QUERY_CLIENT_PID;
    if (RpcServerInqCallAttributesW(nullptr, &attributes) == RPC_S_OK) {
      // The pid comes back in a field of handle type, so it is converted through an integer of
      // pointer size.
      seen_client = static_cast<DWORD>(reinterpret_cast<uintptr_t>(attributes.ClientPID));
    }
    ran = true;
    return 7;
  });
  SetEnvironmentBlockStrings({u"A=1", u"SD_VERDICT=1"});
  HANDLE user = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(2, &user));
  void* environment = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&environment, user, kFalse));
  // The program was registered as ztr-probe. The lookup must drop the folder and ignore case to
  // find it under this path.
  PROCESS_INFORMATION started = Start(user, u"C:\\Program Files\\ZTR-PROBE", CREATE_SUSPENDED, environment);
  // The block is destroyed while the child is still suspended, yet the child later sees both
  // strings, so it must not depend on the caller's memory.
  DestroyEnvironmentBlock(environment);

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(started.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A timeout of 0 only tests the state, so the manual clock need not move.
  EXPECT_EQ(WaitForSingleObjectEx(started.hProcess, 0, kFalse), WAIT_TIMEOUT);
  EXPECT_FALSE(ran) << "behind the gate";
  EXPECT_FALSE(ProcessRecords().at(0).resumed);
  EXPECT_EQ(GetProcessId(started.hProcess), started.dwProcessId);

  // ResumeThread returns the suspend count from before the call: 1 for the waiting child, and 0
  // once it has been let go.
  EXPECT_EQ(ResumeThread(started.hThread), 1u);
  ASSERT_EQ(WaitForSingleObjectEx(started.hProcess, INFINITE, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(started.hThread), 0u);
  ASSERT_TRUE(GetExitCodeProcess(started.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(seen_pid, started.dwProcessId);
  EXPECT_EQ(seen_client, started.dwProcessId) << "its calls come from its pid";
  EXPECT_EQ(seen_session, 2u) << "its calls act in its token";
  EXPECT_EQ(seen_line, u"\"C:\\Program Files\\ZTR-PROBE\" -x");
  EXPECT_EQ(seen_environment, (std::vector<std::u16string>{u"A=1", u"SD_VERDICT=1"}));

  // The record outlives the process and keeps how it was started next to how it ended.
  const ProcessRecord record = ProcessRecords().at(0);
  EXPECT_EQ(record.desktop, u"winsta0\\default");
  EXPECT_EQ(record.creation_flags, CREATE_SUSPENDED);
  EXPECT_EQ(record.startup, StartupKind::Plain);
  EXPECT_FALSE(record.child_process_policy.has_value());
  EXPECT_TRUE(record.exited);
  EXPECT_FALSE(record.terminated);
  for (HANDLE h : {user, started.hProcess, started.hThread}) CloseHandle(h);
}

// Covers the attribute list from sizing to use, and the match required between the size in the
// startup record and the extended flag.
TEST_F(ProcessesTest, TheExtendedRecordCarriesTheChildProcessPolicy) {
  RegisterProcessProgram(u"probe", [](ChildProcess&) -> DWORD { return 0; });
  size_t size = 0;
  // The first call has no buffer and is meant to fail with 122; its result is the size needed for
  // one attribute.
  EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
  EXPECT_EQ(GetLastError(), 122u);
  ASSERT_GE(size, sizeof(PROC_THREAD_ATTRIBUTE_LIST));
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<PROC_THREAD_ATTRIBUTE_LIST*>(buffer.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  DWORD policy = PROCESS_CREATION_CHILD_PROCESS_RESTRICTED;
  DWORD other = 0;
  // An attribute other than the policy is refused and must not use up the single slot, or the next
  // update could not succeed.
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, 0x00020002, &other, sizeof other, nullptr, nullptr));
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY, &policy, sizeof policy,
                                        nullptr, nullptr));
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY, &policy, sizeof policy,
                                         nullptr, nullptr))
      << "full";

  HANDLE own = OwnToken();
  STARTUPINFOEXW startup{};
  // The extended flag promises the larger structure, so the plain size contradicts it. The retry
  // below changes cb and nothing else.
  startup.StartupInfo.cb = sizeof(STARTUPINFOW);
  startup.lpAttributeList = list;
  std::u16string line = u"probe";
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  EXPECT_FALSE(CreateProcessAsUserW(own, u"probe", line.data(), nullptr, nullptr, kFalse, flags, nullptr, nullptr,
                                    &startup.StartupInfo, &started))
      << "the plain size with the extended flag";
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  startup.StartupInfo.cb = sizeof startup;
  ASSERT_TRUE(CreateProcessAsUserW(own, u"probe", line.data(), nullptr, nullptr, kFalse, flags, nullptr, nullptr,
                                   &startup.StartupInfo, &started));
  DeleteProcThreadAttributeList(list);
  // The policy is read after the list has been deleted, so the record must hold the value itself
  // and not a pointer into the list.
  const ProcessRecord record = ProcessRecords().at(0);
  EXPECT_EQ(record.startup, StartupKind::Extended);
  EXPECT_EQ(record.child_process_policy, std::optional<DWORD>(1));
  // The three flags combine as 0x00080000 + 0x00000400 + 0x00000004.
  EXPECT_EQ(record.creation_flags, 0x00080404u);

  EXPECT_FALSE(CreateProcessAsUserW(own, u"C:\\unknown.exe", line.data(), nullptr, nullptr, kFalse, flags, nullptr,
                                    nullptr, &startup.StartupInfo, &started));
  EXPECT_EQ(GetLastError(), 2u) << "no such program";
  {
    ScopedCallFailure failure("CreateProcessAsUserW", 233, 1);
    EXPECT_FALSE(CreateProcessAsUserW(own, u"probe", line.data(), nullptr, nullptr, kFalse, flags, nullptr, nullptr,
                                      &startup.StartupInfo, &started));
    EXPECT_EQ(GetLastError(), 233u);
  }
  // Three creations were refused and one succeeded, so a refused creation must leave no record.
  EXPECT_EQ(ProcessRecords().size(), 1u);
  CloseHandle(own);
}

TEST_F(ProcessesTest, ARegisteredExecutableRunsAsARealChildBehindItsGate) {
  // The shell reads its gate, then exits with the code its environment names.
  RegisterProcessExecutable(u"gated", "/bin/sh");
  HANDLE own = OwnToken();
  // The session is set on a duplicate, so the process's own token is not altered.
  HANDLE token = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(own, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &token));
  const DWORD session = 2;
  ASSERT_TRUE(SetTokenInformation(token, TokenSessionId, &session, sizeof session));
  SetEnvironmentBlockStrings({u"CODE=7"});
  void* environment = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&environment, own, kFalse));

  // The first child is resumed and leaves with its own code. The second is ended at the gate, so
  // its code is the one given to TerminateProcess.
  const struct {
    bool terminate;
    DWORD exit_code;
  } cases[] = {{false, 7}, {true, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The shell gets the quoted part as one argument. It blocks reading descriptor 3, its gate,
    // and then exits with $CODE, which the environment block sets to 7.
    std::u16string line = u"\"C:\\p\\gated\" -c \"read x <&3; exit $CODE\"";
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessAsUserW(token, u"C:\\p\\gated", line.data(), nullptr, nullptr, kFalse,
                                     CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment, nullptr, &startup,
                                     &started))
        << GetLastError();
    EXPECT_NE(started.dwProcessId, 0u);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, kFalse, started.dwProcessId);
    ASSERT_NE(process, nullptr) << "the child is in the identity model";
    // The session is read from the child's own token, opened through its pid, and not from the
    // token it was started with.
    HANDLE child_token = nullptr;
    ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &child_token));
    EXPECT_EQ(SessionOf(child_token), 2u);
    CloseHandle(child_token);
    CloseHandle(process);
    EXPECT_EQ(WaitForSingleObjectEx(started.hProcess, 0, kFalse), WAIT_TIMEOUT) << "behind its gate";
    if (c.terminate) {
      ASSERT_TRUE(TerminateProcess(started.hProcess, 0xFFFFFFFF));
    } else {
      EXPECT_EQ(ResumeThread(started.hThread), 1u);
    }
    ASSERT_EQ(WaitForSingleObjectEx(started.hProcess, INFINITE, kFalse), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    ASSERT_TRUE(GetExitCodeProcess(started.hProcess, &exit_code));
    EXPECT_EQ(exit_code, c.exit_code);
    // Records pile up over the two rounds, so the newest is the one for this child.
    const ProcessRecord record = ProcessRecords().back();
    EXPECT_EQ(record.pid, started.dwProcessId);
    EXPECT_EQ(record.session, 2u);
    EXPECT_EQ(record.terminated, c.terminate);
    EXPECT_EQ(record.environment, std::vector<std::u16string>{u"CODE=7"});
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  {
    // The caller's retries see the injected failure before any child starts.
    ScopedCallFailure failure("CreateProcessAsUserW", 233, 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::u16string line = u"gated -c \"exit 0\"";
    PROCESS_INFORMATION started{};
    EXPECT_FALSE(CreateProcessAsUserW(token, u"gated", line.data(), nullptr, nullptr, kFalse, 0, environment, nullptr,
                                      &startup, &started));
    EXPECT_EQ(GetLastError(), 233u);
  }
  // One record for each round; the injected failure must not add a third.
  EXPECT_EQ(ProcessRecords().size(), 2u);
  DestroyEnvironmentBlock(environment);
  CloseHandle(token);
  CloseHandle(own);
}

// Shows that a timed wait can run out on a live process, that termination ends it, and that the
// first exit code stays.
TEST_F(ProcessesTest, TerminationEndsTheWaitsAndRecordsTheExitCode) {
  std::atomic<bool> told{false};
  // The program returns only when told to end, so until then each wait on it must time out.
  RegisterProcessProgram(u"stubborn", [&](ChildProcess& process) -> DWORD {
    told = process.WaitForTermination(INFINITE);
    return 0;
  });
  HANDLE own = OwnToken();
  PROCESS_INFORMATION started = Start(own, u"stubborn");
  ResumeThread(started.hThread);

  std::thread waiter([&] { EXPECT_EQ(WaitForSingleObjectEx(started.hProcess, 10000, kFalse), WAIT_TIMEOUT); });
  // Time may move only once the waiter sleeps. If the clock advanced first, the wait would count
  // its 10,000 ms from the later time and never run out.
  clock.AwaitPendingWaits(1);
  clock.Advance(10000);
  waiter.join();

  ASSERT_TRUE(TerminateProcess(started.hProcess, 0xFFFFFFFF));
  // The process counts as ended as soon as it is terminated, even if its program has not returned
  // yet.
  EXPECT_EQ(WaitForSingleObjectEx(started.hProcess, 0, kFalse), WAIT_OBJECT_0);
  EXPECT_TRUE(TerminateProcess(started.hProcess, 5)) << "an ended process keeps its code";
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(started.hProcess, &code));
  // The code of the first termination is kept; the 5 from the second call is ignored.
  EXPECT_EQ(code, 0xFFFFFFFFu);
  ResetProcessTable();  // joins the program
  EXPECT_TRUE(told);
  EXPECT_FALSE(TerminateProcess(reinterpret_cast<HANDLE>(0x7777), 1));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  for (HANDLE h : {own, started.hProcess, started.hThread}) CloseHandle(h);
}

// A process's end wakes what waits for it, whichever way it ends: a wait on
// several objects (it slept on no channel of the process before) and an
// alertable wait that a queued call ends first.
TEST_F(ProcessesTest, AProcessEndWakesAWaitOnSeveralObjectsAndAnAlertableWaitTakesQueuedCalls) {
  struct Case {
    const char* name;
    bool terminated;
  };
  for (const Case& c : {Case{"ends by itself", false}, Case{"terminated", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> leave{false};
    // The program polls with a timeout of 0, so it can leave by either way: by itself when leave
    // is set, or because it was terminated.
    RegisterProcessProgram(u"waiting", [&](ChildProcess& process) -> DWORD {
      while (!leave.load() && !process.WaitForTermination(0)) std::this_thread::yield();
      return 3;
    });
    HANDLE own = OwnToken();
    PROCESS_INFORMATION started = Start(own, u"waiting");
    ResumeThread(started.hThread);
    // Nothing sets this event, so only the process can end the wait. It stands second in the
    // array, which makes the answer WAIT_OBJECT_0 + 1.
    HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
    const HANDLE both[] = {event, started.hProcess};
    DWORD answer = 0;
    std::thread waiter([&] { answer = WaitForMultipleObjects(2, both, kFalse, 60000); });
    // Asleep before the end: it must be woken, the clock never moves.
    clock.AwaitPendingWaits(1);
    if (c.terminated) {
      ASSERT_TRUE(TerminateProcess(started.hProcess, 9));
    } else {
      leave = true;
    }
    waiter.join();
    EXPECT_EQ(answer, WAIT_OBJECT_0 + 1);
    // The program holds a reference to leave, so it has to be joined before this round's variable
    // goes out of scope.
    ResetProcessTable();
    for (HANDLE h : {own, started.hProcess, started.hThread, event}) CloseHandle(h);
  }

  RegisterProcessProgram(u"stubborn", [](ChildProcess& process) -> DWORD {
    process.WaitForTermination(INFINITE);
    return 0;
  });
  HANDLE own = OwnToken();
  PROCESS_INFORMATION started = Start(own, u"stubborn");
  ResumeThread(started.hThread);
  std::weak_ptr<ApcQueue> target;
  // The flag is stored after target is written, so once it reads true the other thread may use
  // target.
  std::atomic<bool> ready{false};
  bool ran = false;
  DWORD answer = 0;
  std::thread waiter([&] {
    target = CurrentThreadApcQueue();
    ready = true;
    // kTrue makes the wait alertable; without it the queued call would not end the wait.
    answer = WaitForSingleObjectEx(started.hProcess, 60000, kTrue);
  });
  while (!ready.load()) std::this_thread::yield();
  // Queueing only after the thread sleeps tests that the call wakes it, and not that it was found
  // on entry.
  clock.AwaitPendingWaits(1);
  ASSERT_TRUE(QueueApc(target, [&] { ran = true; }));
  waiter.join();
  EXPECT_EQ(answer, WAIT_IO_COMPLETION);
  EXPECT_TRUE(ran);
  // The queued call ended the wait but not the process, which still has to be terminated so that
  // its program can be joined.
  EXPECT_EQ(WaitForSingleObjectEx(started.hProcess, 0, kFalse), WAIT_TIMEOUT) << "the process runs on";
  ASSERT_TRUE(TerminateProcess(started.hProcess, 1));
  ResetProcessTable();
  for (HANDLE h : {own, started.hProcess, started.hThread}) CloseHandle(h);
}

TEST_F(ProcessesTest, ACommandLineSplitsByWindowsRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> arguments;
  };
  // Before a quote, backslashes count in pairs: three and a quote give one backslash and a literal
  // quote, while two and a quote give one backslash and close the argument. Elsewhere they stay as
  // they are. A doubled quote inside quotes gives one quote, and an empty pair gives an empty
  // argument. The last case shows that in the program name a backslash does not escape the quote.
  const Case cases[] = {
      {u"prog", {u"prog"}},
      {u"\"C:\\Program Files\\p.exe\" -bl", {u"C:\\Program Files\\p.exe", u"-bl"}},
      {u"C:\\a\\p.exe \"p 1\" \"q\\\"2\"", {u"C:\\a\\p.exe", u"p 1", u"q\"2"}},
      {u"p a\\\\\\\"b c\\\\d \"e\\\\\"", {u"p", u"a\\\"b", u"c\\\\d", u"e\\"}},
      {u"p \"a \"\"b\" \"\" \t x\ty  ", {u"p", u"a \"b", u"", u"x", u"y"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"\"C:\\x\\\" y", {u"C:\\x\\", u"y"}},
  };
  for (const Case& c : cases) {
    // The copy to narrow characters serves the trace message and is exact because the lines are
    // plain ASCII.
    SCOPED_TRACE(std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line)));
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
  }
  EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

// Without an application name, the program has to be found from the command line, and without a
// token it has to run as the caller.
TEST_F(ProcessesTest, CreateProcessRunsARegisteredProgramInTheCallersIdentity) {
  std::u16string seen;
  RegisterProcessProgram(u"svc.exe", [&](ChildProcess& process) -> DWORD {
    seen = process.command_line();
    return 3;
  });
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The first argument holds spaces inside quotes. It must be split off as a whole and reduced to
  // svc.exe to match the registration.
  std::u16string line = u"\"C:\\Program Files\\Z\\svc.exe\" -bl \"p 1\"";
  // The identity is changed before the creation, so the record shows whether the child took the
  // caller's identity at that moment.
  SetProcessIdentity(MakeLocalUserIdentity(u"carol", 1003));
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, kFalse, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &started))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObjectEx(started.hProcess, INFINITE, kFalse), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(started.hProcess, &code));
  EXPECT_EQ(code, 3u);
  // The program gets the complete line with its quotes, not the split arguments.
  EXPECT_EQ(seen, line);
  const ProcessRecord record = ProcessRecords().at(0);
  EXPECT_EQ(record.application_name, u"C:\\Program Files\\Z\\svc.exe");
  EXPECT_EQ(record.creation_flags, CREATE_NO_WINDOW);
  EXPECT_EQ(record.user, MakeLocalUserIdentity(u"carol", 1003).user);
  for (HANDLE h : {started.hProcess, started.hThread}) CloseHandle(h);
}

TEST_F(ProcessesTest, CreateProcessSpawnsAProgramFileWithTheSplitArguments) {
  oru::test::TempFolder folder;
  const std::u16string out = oru::test::Widen(folder.File("args"));
  // The shell receives the script as one argument. The x after it becomes $0, so "$@" holds p 1,
  // q"2 and an empty string, and printf ends each with a bar: p 1|q"2||.
  std::u16string line = u"/bin/sh -c \"printf '%s|' \\\"$@\\\" > '" + out + u"'; exit 7\" x \"p 1\" q\\\"2 \"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, kFalse, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &started))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObjectEx(started.hProcess, INFINITE, kFalse), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(started.hProcess, &code));
  EXPECT_EQ(code, 7u);
  std::ifstream file(folder.File("args"));
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "p 1|q\"2||");
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);

  struct Refusal {
    const char16_t* line;
    DWORD flags;
    DWORD cb;
    DWORD error;
  };
  // The first case names a file that does not exist. The second gives the size of the extended
  // record without the extended flag, the reverse of the mismatch tested with
  // CreateProcessAsUserW.
  for (const Refusal& r : {Refusal{u"/no/such/program -x", 0, sizeof(STARTUPINFOW), 2},
                           Refusal{u"/bin/sh -c true", 0, sizeof(STARTUPINFOEXW), kErrorInvalidParameter}}) {
    std::u16string refused = r.line;
    startup.cb = r.cb;
    EXPECT_FALSE(CreateProcessW(nullptr, refused.data(), nullptr, nullptr, kFalse, r.flags, nullptr, nullptr,
                                &startup, &started));
    EXPECT_EQ(GetLastError(), r.error);
  }
}

// The setup program fixture: behind its start gate until resumed, then it
// logs "started <pid> <uid> <channel>" into MV_SETUP_TEMP_FOLDER/log.
std::string FakeSetupBinary() {
  // Without the variable the path is taken relative to the working directory.
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/lib/ztr-fake-setup";
}

// A file that cannot be opened gives an empty string, so "no log yet" and "empty log" look the
// same to the caller.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The real uid of a running process, from the system's own record.
long RealUid(DWORD pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The line lists several ids and the real one comes first. strtol starts behind the four
    // characters of "Uid:", skips the blank and stops after that number.
    if (line.rfind("Uid:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  // No uid is negative, so -1 tells that the process or the line was not found.
  return -1;
}

// Adds a temporary folder in which real program files are placed, and names that folder to the
// children through the environment.
class RealChildTest : public ProcessesTest {
 protected:
  RealChildTest() { ::setenv("MV_SETUP_TEMP_FOLDER", folder.path().c_str(), 1); }
  ~RealChildTest() override { ::unsetenv("MV_SETUP_TEMP_FOLDER"); }

  // A copy of `program` (by default the fixture) at `name` in the folder,
  // with `mode`.
  std::string Copy(const std::string& name, mode_t mode, const std::string& program = FakeSetupBinary()) {
    const std::string path = folder.File(name);
    // The copy takes over the permissions of its source, so the mode is set after it and not
    // before.
    std::filesystem::copy_file(program, path, std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), mode);
    return path;
  }

  // The path is quoted and /c added as the one argument. A null environment leaves the child with
  // the variable the fixture has set.
  BOOL Create(const std::string& path, DWORD flags, PROCESS_INFORMATION* started) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
    // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    std::u16string line = u"\"";
    line += oru::test::Widen(path);
    line += u"\" /c";
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, kFalse, flags, nullptr, nullptr, &startup, started);
  }

  oru::test::TempFolder folder;
};

TEST_F(RealChildTest, ASuspendedProgramFileRunsOnlyOnceResumed) {
  const std::string path = Copy("setup", 0700);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(Create(path, CREATE_SUSPENDED, &started)) << GetLastError();
  EXPECT_EQ(WaitForSingleObjectEx(started.hProcess, 0, kFalse), WAIT_TIMEOUT);
  // The uid is read from /proc, so a match shows that a real process already exists although it
  // has not been let go.
  EXPECT_EQ(RealUid(started.dwProcessId), static_cast<long>(::geteuid())) << "it exists, behind its gate";
  EXPECT_EQ(ReadText(folder.File("log")), "") << "nothing ran before the resume";
  EXPECT_EQ(ResumeThread(started.hThread), 1u);
  ASSERT_EQ(WaitForSingleObjectEx(started.hProcess, INFINITE, kFalse), WAIT_OBJECT_0);
  DWORD code = 9;
  ASSERT_TRUE(GetExitCodeProcess(started.hProcess, &code));
  EXPECT_EQ(code, 0u);
  // The first line ends in a blank because the channel is empty here. The program then logs its
  // argument and the end of its work.
  EXPECT_EQ(ReadText(folder.File("log")), "started " + std::to_string(started.dwProcessId) + " " +
                                             std::to_string(::geteuid()) + " \narg /c\ndone\n");
  const ProcessRecord record = ProcessRecords().back();
  EXPECT_TRUE(record.resumed);
  EXPECT_EQ(record.linux_uid, std::optional<uint32_t>(::geteuid()));
  for (HANDLE h : {started.hProcess, started.hThread}) CloseHandle(h);
}

// Varies file mode, folder mode and owner one at a time: a file without the execute bit may start
// only if no other account could have changed or replaced it.
TEST_F(RealChildTest, AFileWithoutTheExecuteBitStartsOnlyWhenOnlyTheServiceMayWriteIt) {
  struct Case {
    const char* name;
    mode_t file_mode;
    mode_t folder_mode;
    bool foreign_owner;
    DWORD error;  // 0: it starts
  };
  const Case cases[] = {
      {"own, read-write", 0600, 0700, false, 0},
      {"own, read-only", 0400, 0755, false, 0},
      {"group may write", 0620, 0700, false, kErrorAccessDenied},
      {"others may write", 0606, 0700, false, kErrorAccessDenied},
      {"folder open to all", 0600, 0777, false, kErrorAccessDenied},
      {"another owner", 0644, 0700, true, kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A small program whose own exit code shows that it ran.
    const std::string path = Copy("plain", c.file_mode, "/bin/false");
    ::chmod(folder.path().c_str(), c.folder_mode);
    // The folder mode for this case is 0700, so leaving the round here skips no restoring of the
    // mode.
    if (c.foreign_owner && ::geteuid() != 0) continue;  // only the superuser can give a file away
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    PROCESS_INFORMATION started{};
    // The result is kept and judged only after the folder has its own mode back, so a failed check
    // cannot leave it open.
    const BOOL created = Create(path, CREATE_SUSPENDED, &started);
    ::chmod(folder.path().c_str(), 0700);
    if (c.error != 0) {
      EXPECT_FALSE(created);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(created) << GetLastError();
    EXPECT_EQ(ResumeThread(started.hThread), 1u);
    ASSERT_EQ(WaitForSingleObjectEx(started.hProcess, INFINITE, kFalse), WAIT_OBJECT_0);
    // The start value is neither 0 nor the expected 1, so a query that wrote nothing would be
    // noticed.
    DWORD code = 9;
    ASSERT_TRUE(GetExitCodeProcess(started.hProcess, &code));
    EXPECT_EQ(code, 1u);
    for (HANDLE h : {started.hProcess, started.hThread}) CloseHandle(h);
  }
  // Without the bit, a file that does not exist stays missing.
  PROCESS_INFORMATION started{};
  EXPECT_FALSE(Create(folder.File("absent"), 0, &started));
  EXPECT_EQ(GetLastError(), 2u);
}

// Whether every folder above `path` lets other accounts through.
bool OthersCanReach(const std::filesystem::path& path) {
  // The walk starts at the parent, so the mode of path itself is left to the caller. For /tmp/x it
  // checks /tmp and then /.
  for (std::filesystem::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    // The parent of the root is the root again, so without this stop the loop would not end.
    if (p == p.root_path()) break;
  }
  return true;
}

// Compares the uid of three children: one for a mapped user, one for the service's own account and
// one for a user whose domain is foreign.
TEST_F(RealChildTest, AUsersChildTakesTheMappedAccountOnlyWhenTheServiceIsTheSuperuser) {
  const bool root = ::geteuid() == 0;
  // The mapped account must reach what it runs: a copy in the test's own
  // folder, opened to others, not the build tree, which may sit in a folder
  // only its owner may enter.
  ::chmod(folder.path().c_str(), 0711);
  const std::string program = Copy("ztrsetup", 0755);
  // This matters only to the superuser, since otherwise the child keeps the uid of this process
  // and needs no access for others.
  if (root && !OthersCanReach(folder.path())) {
    GTEST_SKIP() << "the temporary folder " << folder.path() << " lies below one that other accounts cannot enter";
  }
  RegisterProcessExecutable(u"ztrsetup", program);
  // These children start from a user's token, so the folder is named in the strings of the
  // environment block as well.
  SetEnvironmentBlockStrings({u"MV_SETUP_TEMP_FOLDER=" + oru::test::Widen(folder.path())});
  SidBytes foreign_domain = GetAccountDomainSid();
  // Flipping bits in the last byte is enough to make the domain differ from that of this machine.
  foreign_domain.back() ^= 0x5A;
  Identity stranger = MakeLocalUserIdentity(u"stranger", 1000 + 65534);
  stranger.user = foreign_domain;
  // A SID stores the number of its sub-authorities in its second byte. One more is appended below,
  // so the count has to grow with it.
  stranger.user[1] = static_cast<BYTE>(stranger.user[1] + 1);
  // The value is the same as for nobody, so the domain alone sets the stranger apart. Without a
  // check of the domain, this user would be mapped to uid 65534 too.
  const DWORD rid = 1000 + 65534;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&rid);
  stranger.user.insert(stranger.user.end(), bytes, bytes + sizeof rid);
  struct Case {
    const char* name;
    Identity user;
    long uid;
  };
  // Only the first case depends on who runs the test: a superuser's child takes uid 65534, since
  // 66534 - 1000 = 65534. The other two keep the uid of this process.
  const Case cases[] = {
      {"a user the model maps", MakeLocalUserIdentity(u"nobody", 1000 + 65534),
       root ? 65534L : static_cast<long>(::geteuid())},
      {"the service's own account", GetProcessIdentity(), static_cast<long>(::geteuid())},
      {"a user of another domain", stranger, static_cast<long>(::geteuid())},
  };
  // The fixture already uses session 2, so the cases take 3, 4 and 5.
  DWORD session = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddSession(session, c.user);
    HANDLE token = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(session, &token)) << GetLastError();
    ++session;
    PROCESS_INFORMATION started = Start(token, u"C:\\Setup\\ztrsetup");
    ASSERT_NE(started.hProcess, nullptr);
    // Behind its gate the child already is the account it runs as.
    EXPECT_EQ(RealUid(started.dwProcessId), c.uid);
    EXPECT_EQ(ProcessRecords().back().linux_uid, std::optional<uint32_t>(static_cast<uint32_t>(c.uid)));
    // The child is ended at its gate without being resumed, since the uid it has there is all this
    // test needs.
    ASSERT_TRUE(TerminateProcess(started.hProcess, 1));
    ASSERT_EQ(WaitForSingleObjectEx(started.hProcess, INFINITE, kFalse), WAIT_OBJECT_0);
    for (HANDLE h : {token, started.hProcess, started.hThread}) CloseHandle(h);
  }
}

}  // namespace
}  // namespace win32::test
