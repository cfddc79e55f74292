// The secure-desktop components made through the module's class dispatch
// over the doubles of the host product (secure_desktop_doubles.h), the
// host's timer on a manual clock and the process layer, with the host
// program "ztr-sd-host" in its program table answering 1 with five minutes
// unless a test scripts it otherwise. Sessions 2 and 3 have the users alice
// and bob. The identity model, the facts, the process table and the clock
// are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/sysinfo.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/memory_tracer.h"
#include "doubles/recording_timer.h"
#include "doubles/secure_desktop_doubles.h"
#include "module/class_dispatch.h"
#include "oru_host/framework/timer.h"
#include "platform_utils/path_helpers.h"
#include "runtime/objptr.h"
#include "security/public/secure_desktop.h"
#include "win32/processes/processes.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"

namespace halcor_common::secure_desktop::test {

// In units of 100 ns: 300 s times 10,000,000 is 3,000,000,000, which is too large for a signed
// 32-bit integer.
inline constexpr int64_t kFiveMinutes = 3000000000;

// The order in the constructor matters. The doubles go into the locator first, then the storage,
// the manager and the launcher are made in turn, with storage and manager provided as soon as they
// exist so that what is made later can look them up.
class SecureDesktopFixture : public win32::test::IdentityFixture {
 protected:
  SecureDesktopFixture() : m_clock_override(clock) {
    // Clears what an earlier test left in the process table, so that Starts() counts from zero.
    win32::ResetProcessTable();
    sysinfo::detail::ResetCachesForTesting();
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    host_timer = oru_host::Timer::Create(&tracer);
    timer = std::make_unique<oru::test::RecordingTimer>(host_timer.get());
    locator.Provide(ITimer::iid, timer.get());
    locator.Provide(ISecureDesktopProductExtension::iid, &extension);
    locator.Provide(ISessionUserProvider::iid, &users);
    locator.Provide(authentication::IAuthenticationTokenFactory::iid, &tokens);

    Make(kSecureDesktopVerdictsStorageClassId, ISecureDesktopVerdictsStorage::iid, storage.put_void());
    locator.Provide(ISecureDesktopVerdictsStorage::iid, storage.get());
    Make(kSecureDesktopSessionsManagerClassId, ISecureDesktopSessionManager::iid, manager.put_void());
    locator.Provide(ISecureDesktopSessionManager::iid, manager.get());
    // The registry is a second interface of the manager itself, so hosts register with the same
    // object the locator offers as session manager.
    EXPECT_EQ(manager->QueryInterface(ISecureDesktopSessionRegistry::iid, registry.put_void()), 0);
    Make(kSecureDesktopControllerClassId, ISecureDesktopLauncher::iid, launcher.put_void());

    hosts = std::make_unique<HostProgramDouble>(registry.get());
    hosts->Register();
    // Applies to hosts started from now on. A test scripts its own host by setting another block
    // before the request that launches it.
    win32::SetEnvironmentBlockStrings(HostScript(1, kFiveMinutes));
    win32::SetModelComputerName(u"WORKSTATION");
    win32::AddSession(2, win32::MakeLocalUserIdentity(u"alice", 1001));
    win32::AddSession(3, win32::MakeLocalUserIdentity(u"bob", 1002));
  }

  ~SecureDesktopFixture() override {
    // Hosts go first: this wakes their loops, and a woken host still calls UnregisterSession
    // through a plain pointer. The process table is reset next, and the registry is released after
    // both.
    hosts.reset();
    win32::ResetProcessTable();
    launcher.reset();
    registry.reset();
    const oru::iid_t ids[] = {ISecureDesktopSessionManager::iid, ISecureDesktopVerdictsStorage::iid, ITimer::iid};
    // The entries are cleared before the objects behind them are released, so a lookup during
    // teardown cannot reach a destroyed one. The recording timer then goes before the host timer
    // it wraps.
    for (oru::iid_t id : ids) locator.Provide(id, nullptr);
    manager.reset();
    storage.reset();
    timer.reset();
    host_timer.reset();
    sysinfo::detail::ResetCachesForTesting();
  }

  // A new object of the class through the module's dispatch.
  void Make(oru::clsid_t clsid, oru::iid_t iid, void** out) {
    // The ASSERT macros need a function returning void and leave just that function. After a
    // failure the test is marked failed, but the caller carries on with its output unset.
    oru::objptr_t<oru::IObjectFactory> factory;
    ASSERT_EQ(module_entry::GetModuleObjectFactory(&locator, clsid, factory.put()), 0) << std::hex << clsid;
    ASSERT_EQ(factory->CreateInstance(&locator, iid, out), 0) << std::hex << clsid;
  }

  // The calling thread acts for the user of `session`.
  static void ImpersonateSession(win32::DWORD session) {
    win32::HANDLE token = nullptr;
    ASSERT_TRUE(win32::WTSQueryUserToken(session, &token));
    ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
    // The handle can be closed at once, because the thread keeps its impersonation until
    // RevertToSelf.
    win32::CloseHandle(token);
  }

  // `body` on a thread of its own acting for `session`'s user.
  static std::thread AsSession(win32::DWORD session, std::function<void()> body) {
    // The caller must join the thread, as destroying a joinable std::thread terminates the
    // program. The body runs even when impersonating failed, since that assertion leaves only
    // ImpersonateSession.
    return std::thread([session, body = std::move(body)] {
      ImpersonateSession(session);
      body();
      win32::RevertToSelf();
    });
  }

  oru::result_t Request(int32_t reason, uint32_t* verdict, const char16_t* info = u"x") {
    return launcher->RequestSecureDesktop(reason, 0, info, verdict);
  }

  bool Traced(const std::string& text) const {
    for (const std::string& line : tracer.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Counts lines, not occurrences: a line holding the text twice adds one.
  size_t CountTraced(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : tracer.Texts()) {
      if (line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  static std::u16string HostPath() {
    oru::string16_t folder;
    EXPECT_EQ(oru::win32::GetExecutableFolder(folder), 0);
    // The file name has to match the default host_name of the product extension and the image
    // Register() uses.
    return std::u16string(folder.data(), folder.size()) + u"\\ztr-sd-host";
  }

  size_t Starts() const { return win32::ProcessRecords().size(); }

  win32::ManualClock clock;

 private:
  // Declared after the clock and before the remaining members, so the override is in place before
  // they are built and is undone after they are destroyed, while the clock still exists.
  win32::ScopedClockOverride m_clock_override;

 protected:
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::Timer> host_timer;
  std::unique_ptr<oru::test::RecordingTimer> timer;
  ProductExtensionDouble extension;
  SessionUserProviderDouble users;
  TokenFactoryDouble tokens;
  oru::objptr_t<ISecureDesktopVerdictsStorage> storage;
  oru::objptr_t<ISecureDesktopSessionManager> manager;
  oru::objptr_t<ISecureDesktopSessionRegistry> registry;
  oru::objptr_t<ISecureDesktopLauncher> launcher;
  std::unique_ptr<HostProgramDouble> hosts;
};

}  // namespace halcor_common::secure_desktop::test
