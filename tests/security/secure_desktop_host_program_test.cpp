// The built host program ztr-sd-host as a real child process: the service
// side serves it the sessions registry over the socket channel and calls its
// session object back over the same connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "doubles/secure_desktop_fixture.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/processes.h"
#include "win32/security/acl.h"
#include "win32/security/token.h"

namespace halcor_common::secure_desktop::test {
namespace {

namespace fs = std::filesystem;

std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class SecureDesktopHostProgramTest : public SecureDesktopFixture {
 protected:
  SecureDesktopHostProgramTest() {
    char folder[] = "/tmp/ztr-sd-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    m_folder = folder;
    m_socket = m_folder + "/ui.sock";
    locator.Provide(ISecureDesktopSessionRegistry::iid, registry.get());
    channel.SetServiceLocator(&locator);
    EXPECT_TRUE(channel.Listen(m_socket));
    win32::RegisterProcessExecutable(u"ztr-sd-host", BuildDir() + "/lib/ztr-sd-host");
    Script(HostScript(1, kFiveMinutes));
  }

  ~SecureDesktopHostProgramTest() override {
    win32::ResetProcessTable();
    channel.Stop();
    locator.Provide(ISecureDesktopSessionRegistry::iid, nullptr);
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }

  // The host's environment: `script` and where it reaches the service.
  void Script(std::vector<std::u16string> script, const std::string& log = "host.log") {
    script.push_back(u"ZTR_SD_SOCKET=" + Wide(m_socket));
    script.push_back(u"SD_LOG=" + Wide(m_folder + "/" + log));
    win32::SetEnvironmentBlockStrings(std::move(script));
  }

  // A host's lines; its registry calls and the requests it serves run on
  // threads of their own, so only the requests keep their order.
  std::vector<std::string> HostLog(const std::string& log = "host.log") const {
    std::vector<std::string> lines;
    std::ifstream in(m_folder + "/" + log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  const std::string& Socket() const { return m_socket; }

  // A request of session 2 whose host program lives on and never registers,
  // in flight once that host was made.
  std::thread RequestWithAMuteHost(oru::result_t* result, uint32_t* verdict) {
    Script({u"SD_MODE=never-register"});
    std::thread request = AsSession(2, [this, result, verdict] { *result = Request(2, verdict); });
    extension.AwaitCreated(1);
    return request;
  }

  // The request ended unanswered, and the one host it made was terminated.
  static void ExpectUnansweredAndTerminated(oru::result_t result, uint32_t verdict) {
    EXPECT_EQ(result, R(0x8000006A));
    EXPECT_EQ(verdict, 9u);
    const win32::ProcessRecord host = win32::ProcessRecords().at(0);
    EXPECT_TRUE(host.terminated);
    EXPECT_EQ(host.exit_code, 0xFFFFFFFFu);
  }

  oru_host::RemoteClientsServer channel;

 private:
  std::string m_folder;
  std::string m_socket;
};

TEST_F(SecureDesktopHostProgramTest, TheRealHostServesAConfirmationInTheCallersSession) {
  uint32_t verdict = 0;
  oru::result_t result = -1;
  AsSession(2, [&] { result = Request(2, &verdict); }).join();
  ASSERT_EQ(result, 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopController::RequestSecureDesktop] result = 1; "
                     "time to live = 300s;"));

  const std::vector<win32::ProcessRecord> records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  const win32::ProcessRecord& host = records[0];
  EXPECT_EQ(host.session, 2u);
  EXPECT_EQ(host.user, win32::GetProcessIdentity().user) << "the service's own token";
  EXPECT_EQ(host.creation_flags, 0x00080404u);
  EXPECT_EQ(host.startup, win32::StartupKind::Extended);
  EXPECT_EQ(host.child_process_policy, std::optional<win32::DWORD>(1));
  EXPECT_EQ(host.desktop, u"winsta0\\default");
  // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
  // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
  std::u16string expected = u"\"";
  expected += HostPath();
  expected += u"\" -securedesktop";
  EXPECT_EQ(host.command_line, expected);
  EXPECT_EQ(extension.AnnouncedSuspended(), std::vector<bool>{true}) << "told the pid before the gate opened";
  const std::vector<std::string> calls = extension.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OnHostProcessCreated " + std::to_string(host.pid)), calls.end());
  EXPECT_TRUE(host.exited);
  EXPECT_FALSE(host.terminated) << "cancelled, it left by itself";
  EXPECT_EQ(host.exit_code, 0u);
  const std::vector<std::string> log = HostLog();
  EXPECT_THAT(log, ::testing::UnorderedElementsAre("started", "Register 0x00000000", "RequestSecureDesktop 2 true x",
                                                   "CancelSecureDesktop", "Unregister 0x00000001"));
  EXPECT_LT(std::find(log.begin(), log.end(), "RequestSecureDesktop 2 true x"),
            std::find(log.begin(), log.end(), "CancelSecureDesktop"));

  verdict = 0;
  AsSession(2, [&] { result = Request(2, &verdict); }).join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopController::IsRequestApproved] approved by saved state"));
  EXPECT_EQ(Starts(), 1u);
}

TEST_F(SecureDesktopHostProgramTest, ALoginAnswerCrossesTheChannelIntoTheSavedToken) {
  extension.password_required = true;
  tokens.password_token_valid = {2};
  Script(HostScript(1, kFiveMinutes, {u"SD_ANSWER=alice:secret"}));
  uint32_t verdict = 0;
  oru::result_t result = -1;
  AsSession(2, [&] { result = Request(2, &verdict); }).join();
  ASSERT_EQ(result, 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_EQ(tokens.Calls().back(), "CreateToken alice:secret");
  EXPECT_THAT(HostLog(), ::testing::Contains("RequestSecureDesktopWithPassword 2 true"));

  verdict = 0;
  AsSession(2, [&] { result = Request(2, &verdict); }).join();
  EXPECT_EQ(verdict, 1u);
  EXPECT_TRUE(Traced("approved by saved token"));
  EXPECT_EQ(Starts(), 1u);
}

TEST_F(SecureDesktopHostProgramTest, AHostThatNeverRegistersIsTerminatedAfterTheTimeOut) {
  oru::result_t result = 0;
  uint32_t verdict = 9;
  std::thread request = RequestWithAMuteHost(&result, &verdict);
  clock.Advance(120000);
  clock.AwaitPendingWaits(1);  // the host is given its 10 s
  EXPECT_FALSE(win32::ProcessRecords().at(0).exited);
  clock.Advance(10000);
  request.join();
  ExpectUnansweredAndTerminated(result, verdict);
}

// A host that vanishes before it registers ends the request at once: the
// request waited for a registration that could no longer come, until the
// record's time-out.
TEST_F(SecureDesktopHostProgramTest, AHostThatVanishesBeforeRegisteringEndsTheRequestWithoutTheTimeOut) {
  oru::result_t result = 0;
  uint32_t verdict = 9;
  std::thread request = RequestWithAMuteHost(&result, &verdict);
  win32::HANDLE host = win32::OpenProcess(win32::SYNCHRONIZE, win32::kFalse,
                                          win32::ProcessRecords().at(0).pid);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(win32::TerminateProcess(host, 9));
  win32::CloseHandle(host);
  request.join();
  EXPECT_EQ(result, R(0x8000006A));
  EXPECT_EQ(verdict, 9u);
  EXPECT_EQ(win32::ProcessRecords().at(0).exit_code, 9u);
  EXPECT_EQ(Starts(), 1u);
}

// The service's stop removes every session: a request waiting for a host
// that lives on and never registers ends with it, and that host is ended at
// once (nobody asked it to leave: its grace would only hold the stop).
TEST_F(SecureDesktopHostProgramTest, RemovingTheSessionsEndsARequestWaitingForAHostThatNeverRegisters) {
  oru::result_t result = 0;
  uint32_t verdict = 9;
  std::thread request = RequestWithAMuteHost(&result, &verdict);
  EXPECT_EQ(manager->RemoveSessions(), 0);
  request.join();
  ExpectUnansweredAndTerminated(result, verdict);
  EXPECT_EQ(clock.PendingWaits(), 0u);
}

// A session object that only counts what it is asked.
class CountingSession final : public oru::UncountedObjectImpl<ISecureDesktopSession> {
 public:
  oru::result_t RequestSecureDesktop(int32_t, bool, const char16_t*, uint32_t*, int64_t*) override { return ++asked, 0; }
  oru::result_t RequestSecureDesktopWithPassword(int32_t, bool, const char16_t*, oru::anydescrptr_holder_t<>*,
                                                 uint32_t*, int64_t*) override {
    return ++asked, 0;
  }
  oru::result_t CancelSecureDesktop() override { return ++asked, 0; }
  std::atomic<int> asked{0};

 protected:
  void DeleteThis() override {}
};

TEST_F(SecureDesktopHostProgramTest, TheRegistryJudgesEveryCallerOfTheChannel) {
  CountingSession intruder;
  {
    // This process, as a program of a session without a pending request.
    const auto connection = oru_host::RemoteClientsConnection::Connect(Socket());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->RegisterSecureDesktopSession(&intruder), R(0x8000004C));
    EXPECT_EQ(connection->PingSecureDesktop(), R(0x8000004C));
    EXPECT_EQ(connection->UnregisterSecureDesktopSession(), 1);
    connection->Close();
  }

  // A host of session 2 is started but never registers; this process, in
  // session 2 too, is not that host.
  Script({u"SD_MODE=never-register"});
  std::thread request = AsSession(2, [&] {
    uint32_t verdict = 0;
    EXPECT_EQ(Request(2, &verdict), R(0x8000006A));
  });
  extension.AwaitCreated(1);
  // Another program of session 2: a second host started outside the manager.
  win32::HANDLE own = nullptr;
  ASSERT_TRUE(win32::OpenProcessToken(win32::GetCurrentProcess(), win32::TOKEN_ALL_ACCESS, &own));
  win32::HANDLE token = nullptr;
  ASSERT_TRUE(win32::DuplicateTokenEx(own, win32::TOKEN_ALL_ACCESS, nullptr, win32::SecurityImpersonation,
                                      win32::TokenPrimary, &token));
  const win32::DWORD session = 2;
  ASSERT_TRUE(win32::SetTokenInformation(token, win32::TokenSessionId, &session, sizeof session));
  Script(HostScript(1, kFiveMinutes), "other.log");
  void* environment = nullptr;
  ASSERT_TRUE(win32::CreateEnvironmentBlock(&environment, own, win32::kFalse));
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::u16string line = u"ztr-sd-host -securedesktop";
  win32::PROCESS_INFORMATION other{};
  ASSERT_TRUE(win32::CreateProcessAsUserW(token, u"ztr-sd-host", line.data(), nullptr, nullptr, win32::kFalse,
                                          win32::CREATE_UNICODE_ENVIRONMENT, environment, nullptr, &startup, &other));
  ASSERT_EQ(win32::WaitForSingleObjectEx(other.hProcess, win32::INFINITE, win32::kFalse), win32::WAIT_OBJECT_0);
  win32::DWORD exit_code = 0;
  EXPECT_TRUE(win32::GetExitCodeProcess(other.hProcess, &exit_code));
  EXPECT_EQ(exit_code, 4u) << "refused";
  EXPECT_EQ(HostLog("other.log"), (std::vector<std::string>{"started", "Register 0x80000045", "Ping 0x80000045",
                                                              "Unregister 0x80000045"}));
  for (win32::HANDLE h : {other.hProcess, other.hThread, token, own}) win32::CloseHandle(h);
  win32::DestroyEnvironmentBlock(environment);

  clock.Advance(120000);
  clock.AwaitPendingWaits(1);
  clock.Advance(10000);
  request.join();
  EXPECT_EQ(intruder.asked, 0) << "never asked";
  EXPECT_EQ(extension.AnnouncedSuspended().size(), 1u) << "only the manager's host was announced";
}

}  // namespace
}  // namespace halcor_common::secure_desktop::test
