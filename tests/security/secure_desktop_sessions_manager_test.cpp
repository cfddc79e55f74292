#include "security/secure_desktop_sessions_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "doubles/secure_desktop_fixture.h"
#include "win32/processes/processes.h"

namespace halcor_common::secure_desktop::test {
namespace {

constexpr const char* kFindSession = "[halcor_common::secure_desktop::SecureDesktopSessionsManager::FindSession] sessionId = ";

// A host session that only counts what it is asked.
class CountingSession final : public oru::UncountedObjectImpl<ISecureDesktopSession> {
 public:
  oru::result_t RequestSecureDesktop(int32_t, bool, const char16_t*, uint32_t*, int64_t*) override {
    ++asked;
    return 0;
  }
  oru::result_t RequestSecureDesktopWithPassword(int32_t, bool, const char16_t*, oru::anydescrptr_holder_t<>*,
                                                 uint32_t*, int64_t*) override {
    ++asked;
    return 0;
  }
  oru::result_t CancelSecureDesktop() override {
    ++asked;
    return 0;
  }
  std::atomic<int> asked{0};

 protected:
  void DeleteThis() override {}
};

class SecureDesktopSessionsManagerTest : public SecureDesktopFixture {
 protected:
  oru::objptr_t<ISecureDesktopSession> CreateIn(win32::DWORD session) {
    oru::objptr_t<ISecureDesktopSession> made;
    std::thread([&] {
      ImpersonateSession(session);
      EXPECT_EQ(manager->Create(made.put()), 0);
      win32::RevertToSelf();
    }).join();
    return made;
  }

  static oru::result_t Ask(ISecureDesktopSession* session, uint32_t* verdict) {
    int64_t ttl = 0;
    return session->RequestSecureDesktop(2, false, nullptr, verdict, &ttl);
  }
};

TEST_F(SecureDesktopSessionsManagerTest, RequestsOfOneSessionShareOneHostInTurn) {
  oru::objptr_t<ISecureDesktopSession> first = CreateIn(2);
  ASSERT_TRUE(first);
  oru::objptr_t<ISecureDesktopSession> second;
  std::promise<void> created;
  std::thread waiting = AsSession(2, [&] {
    EXPECT_EQ(manager->Create(second.put()), 0);
    created.set_value();
  });
  // Looked up by the first request, the host's registration, then the second.
  while (CountTraced(std::string(kFindSession) + "2") < 3) std::this_thread::yield();
  EXPECT_EQ(created.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "queued behind the first";
  uint32_t verdict = 0;
  EXPECT_EQ(Ask(first.get(), &verdict), 0);
  first.reset();
  waiting.join();
  verdict = 0;
  EXPECT_EQ(Ask(second.get(), &verdict), 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_EQ(Starts(), 1u) << "the same host served both";
  EXPECT_EQ(hosts->Requests(),
            (std::vector<std::string>{"RequestSecureDesktop 2 false (null)", "RequestSecureDesktop 2 false (null)"}));
  second.reset();
  EXPECT_EQ(hosts->Requests().back(), "CancelSecureDesktop");
}

TEST_F(SecureDesktopSessionsManagerTest, EachSessionHasItsOwnHostInItsSession) {
  oru::objptr_t<ISecureDesktopSession> in2 = CreateIn(2);
  oru::objptr_t<ISecureDesktopSession> in3 = CreateIn(3);
  const std::vector<win32::ProcessRecord> records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].session, 2u);
  EXPECT_EQ(records[1].session, 3u);
  in2.reset();
  in3.reset();
  for (const win32::ProcessRecord& record : win32::ProcessRecords()) EXPECT_FALSE(record.terminated);
}

TEST_F(SecureDesktopSessionsManagerTest, OnlyTheStartedHostMayRegisterForItsSession) {
  ImpersonateSession(2);
  CountingSession stranger;
  EXPECT_EQ(registry->RegisterSession(&stranger), R(0x8000004C)) << "no record yet";
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopSessionsManager::RegisterSession] session not found"));
  EXPECT_EQ(registry->Ping(), R(0x8000004C));
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopSessionsManager::Ping] secure desktop session not found2"));
  EXPECT_EQ(registry->UnregisterSession(), 1);
  win32::RevertToSelf();

  oru::objptr_t<ISecureDesktopSession> pending = CreateIn(2);
  // Another program of the session, with the user's own token.
  std::vector<oru::result_t> answers;
  win32::RegisterProcessProgram(u"other.exe", [&](win32::ChildProcess&) -> win32::DWORD {
    answers.push_back(registry->RegisterSession(&stranger));
    answers.push_back(registry->Ping());
    answers.push_back(registry->UnregisterSession());
    return 0;
  });
  win32::HANDLE user = nullptr;
  ASSERT_TRUE(win32::WTSQueryUserToken(2, &user));
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::u16string line = u"other.exe";
  win32::PROCESS_INFORMATION started{};
  ASSERT_TRUE(win32::CreateProcessAsUserW(user, u"other.exe", line.data(), nullptr, nullptr, win32::kFalse, 0, nullptr,
                                          nullptr, &startup, &started));
  ASSERT_EQ(win32::WaitForSingleObjectEx(started.hProcess, win32::INFINITE, win32::kFalse), win32::WAIT_OBJECT_0);
  EXPECT_EQ(answers, (std::vector<oru::result_t>{R(0x80000045), R(0x80000045), R(0x80000045)}));

  uint32_t verdict = 0;
  EXPECT_EQ(Ask(pending.get(), &verdict), 0);
  EXPECT_EQ(verdict, 1u) << "the started host still serves";
  EXPECT_EQ(stranger.asked, 0) << "never asked";
  pending.reset();
  for (win32::HANDLE h : {user, started.hProcess, started.hThread}) win32::CloseHandle(h);
}

TEST_F(SecureDesktopSessionsManagerTest, RemovingSessionsTakesThirtyTwoBitIds) {
  EXPECT_EQ(manager->RemoveSession(0x100000000ull), R(0x80000072));
  EXPECT_TRUE(Traced("bad numeric conversion: positive overflow"));
  EXPECT_EQ(manager->RemoveSession(77), 0);
  EXPECT_EQ(manager->RemoveSessions(), 0);

  oru::objptr_t<ISecureDesktopSession> pending = CreateIn(2);
  EXPECT_EQ(manager->RemoveSession(2), 0);
  uint32_t verdict = 5;
  EXPECT_EQ(Ask(pending.get(), &verdict), R(0x8000006A)) << "the removal dropped the host";
  EXPECT_EQ(verdict, 5u);
  pending.reset();
  const std::vector<win32::ProcessRecord> records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].exited);
  EXPECT_FALSE(records[0].terminated) << "cancelled, it left by itself";
}

TEST_F(SecureDesktopSessionsManagerTest, AHostThatNeverRegistersTimesOutAndIsClosed) {
  win32::SetEnvironmentBlockStrings({u"SD_MODE=never-register"});
  oru::result_t result = 0;
  uint32_t verdict = 9;
  std::thread request = AsSession(2, [&] { result = Request(2, &verdict); });
  extension.AwaitCreated(1);
  clock.Advance(120000);
  clock.AwaitPendingWaits(1);  // the host is given its 10 s
  EXPECT_FALSE(win32::ProcessRecords().at(0).exited);
  clock.Advance(10000);
  request.join();
  EXPECT_EQ(result, R(0x8000006A));
  EXPECT_EQ(verdict, 9u);
  const win32::ProcessRecord host = win32::ProcessRecords().at(0);
  EXPECT_TRUE(host.terminated);
  EXPECT_EQ(host.exit_code, 0xFFFFFFFFu);
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopSessionsManager::OnSessionTimeout] session_id = 2"));
}

TEST_F(SecureDesktopSessionsManagerTest, PingsKeepTheHostUntilTheyStop) {
  win32::SetEnvironmentBlockStrings(HostScript(1, 0, {u"SD_PING=100000", u"SD_PINGS=2"}));
  oru::objptr_t<ISecureDesktopSession> pending = CreateIn(2);
  for (size_t pings = 1; pings <= 2; ++pings) {
    clock.AwaitPendingWaits(1);
    clock.Advance(100000);
    hosts->AwaitRegistryCalls(1 + pings);
  }
  EXPECT_EQ(hosts->RegistryCalls(), (std::vector<std::string>{"Register 0", "Ping 0", "Ping 0"}));
  clock.Advance(100000);  // 300 s
  uint32_t verdict = 0;
  EXPECT_EQ(Ask(pending.get(), &verdict), 0);
  EXPECT_EQ(verdict, 1u) << "alive at 300 s";
  clock.Advance(20000);  // 120 s after the last ping
  verdict = 0;
  EXPECT_EQ(Ask(pending.get(), &verdict), R(0x8000006A));
  EXPECT_EQ(hosts->Requests().back(), "CancelSecureDesktop");
  pending.reset();
  EXPECT_FALSE(win32::ProcessRecords().at(0).terminated);
}

TEST_F(SecureDesktopSessionsManagerTest, AHostIgnoringTheCloseIsTerminatedTenSecondsLater) {
  win32::SetEnvironmentBlockStrings(HostScript(1, 0, {u"SD_MODE=ignore-close"}));
  oru::objptr_t<ISecureDesktopSession> pending = CreateIn(2);
  std::thread release([&] { pending.reset(); });
  clock.AwaitPendingWaits(1);
  clock.Advance(9999);
  EXPECT_FALSE(win32::ProcessRecords().at(0).exited);
  clock.Advance(1);
  release.join();
  const win32::ProcessRecord host = win32::ProcessRecords().at(0);
  EXPECT_TRUE(host.terminated);
  EXPECT_EQ(host.exit_code, 0xFFFFFFFFu);
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopSessionsManager::CloseHostProcess] process handle = 0x"));
}

TEST_F(SecureDesktopSessionsManagerTest, BothSidesAreOneObject) {
  oru::objptr_t<oru::IObject> root_of_registry;
  oru::objptr_t<oru::IObject> root_of_manager;
  EXPECT_EQ(registry->QueryInterface(0, root_of_registry.put_void()), 0);
  EXPECT_EQ(manager->QueryInterface(0, root_of_manager.put_void()), 0);
  EXPECT_EQ(root_of_registry.get(), root_of_manager.get());
  oru::objptr_t<oru::IObject> out;
  EXPECT_EQ(manager->QueryInterface(ISecureDesktopLauncher::iid, out.put_void()), R(0x80000001));
}

TEST_F(SecureDesktopSessionsManagerTest, WithoutTheTimerNoManagerIsMade) {
  locator.Provide(ITimer::iid, nullptr);
  oru::objptr_t<oru::IObjectFactory> factory;
  ASSERT_EQ(module_entry::GetModuleObjectFactory(&locator, kSecureDesktopSessionsManagerClassId, factory.put()), 0);
  oru::objptr_t<ISecureDesktopSessionManager> other;
  EXPECT_EQ(factory->CreateInstance(&locator, ISecureDesktopSessionManager::iid, other.put_void()), R(0x80000001));
  locator.Provide(ITimer::iid, timer.get());
}

}  // namespace
}  // namespace halcor_common::secure_desktop::test
