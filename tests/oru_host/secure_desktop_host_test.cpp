/*
 * Checks the rule by which the service approves, denies or passes on a secure desktop request,
 * first on the extension alone, then through the fixture's request path, and last through a
 * service locator filled as the service fills its own. The checker's answer says whether
 * protection is on, and the host program's name says whether anyone can be asked. Objects are
 * registered in the locators as plain pointers, so the tests take them out again before the
 * objects go away.
 */
#include "oru_host/ui_transport/secure_desktop_host.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/secure_desktop_fixture.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/win32_result.h"

namespace oru_host {
namespace {

using halcor_common::secure_desktop::test::R;

class CheckerDouble final : public oru::UncountedObjectImpl<halcor_common::authentication::IAuthenticationChecker> {
 public:
  explicit CheckerDouble(oru::result_t answer) : m_answer(answer) {}
  oru::result_t CheckPermission(halcor_common::authentication::IAuthenticationToken*, uint32_t) override {
    ++asked;
    return m_answer;
  }
  // Answers with a fixed error whatever the double was set to, so the values in the tables reach
  // the extension through CheckPermission alone.
  oru::result_t CheckPermissionAndReport(halcor_common::authentication::IAuthenticationToken*, uint32_t) override {
    return R(0x80000043);
  }
  int asked = 0;

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t m_answer;
};

class SecureDesktopHostTest : public halcor_common::secure_desktop::test::SecureDesktopFixture {};

TEST_F(SecureDesktopHostTest, TheServiceRuleFollowsTheProtectionAndTheHostProgram) {
  // A checker answer of 1 means no protection, and the action is approved. With protection on, a
  // host program leads to a password request that is neither approved nor denied beforehand;
  // without one the action is denied.
  const struct {
    oru::result_t checker;  // 0: no checker
    const char16_t* host;
    bool password;
    bool approved;
    bool denied;
  } cases[] = {
      {1, u"", false, true, false},
      {1, u"ztr-sd-host", false, true, false},
      {R(0x80000045), u"", true, false, true},
      {R(0x80000045), u"ztr-sd-host", true, false, false},
      {R(0x8000004C), u"", true, false, true},  // a failing checker counts as on
      {0, u"", false, true, false},             // no checker: no protection
  };
  for (const auto& c : cases) {
    // Declared before the locator and the extension, so it outlives both in each round.
    CheckerDouble checker(c.checker);
    oru::test::FakeServiceLocator service;
    if (c.checker != 0) service.Provide(halcor_common::authentication::IAuthenticationChecker::iid, &checker);
    oru::objptr_t<SecureDesktopProductExtension> extension = SecureDesktopProductExtension::Create(&service, c.host);
    // Each output starts as the opposite of what is expected, so a method that leaves it alone
    // fails the check.
    bool password = !c.password;
    bool option = true;
    bool approved = !c.approved;
    bool denied = !c.denied;
    ASSERT_EQ(extension->GetRequestOptions(15, 0, &password, &option), 0);
    // The password flag from the first call is handed on to the next two, in the order a request
    // would need them.
    ASSERT_EQ(extension->IsApprovedWithoutConfirmation(15, 0, password, &approved), 0);
    ASSERT_EQ(extension->IsDenied(15, 0, password, &denied), 0);
    const std::string what = std::to_string(c.checker) + (c.host[0] != 0 ? " with host" : " without host");
    EXPECT_EQ(password, c.password) << what;
    EXPECT_EQ(approved, c.approved) << what;
    EXPECT_EQ(denied, c.denied) << what;
    oru::string16_t name;
    EXPECT_EQ(extension->GetHostExecutableName(name), c.host[0] != 0 ? 0 : R(0x8000004C)) << what;
  }
}

TEST_F(SecureDesktopHostTest, WithoutAHostProgramAProtectedActionIsRefused) {
  const struct {
    oru::result_t checker;
    uint32_t verdict;
    bool denied_traced;
  } cases[] = {{R(0x80000045), 0, true}, {1, 1, false}, {R(0x80000051), 0, true}};
  for (const auto& c : cases) {
    CheckerDouble checker(c.checker);
    locator.Provide(halcor_common::authentication::IAuthenticationChecker::iid, &checker);
    oru::objptr_t<SecureDesktopProductExtension> service = SecureDesktopProductExtension::Create(&locator, u"");
    locator.Provide(halcor_common::ISecureDesktopProductExtension::iid, service.get());
    // Drops the texts of earlier rounds, or a denial traced there would be found again in this
    // one.
    tracer.ClearRecords();
    ImpersonateSession(2);
    // 9 is neither of the expected verdicts, 0 and 1, so a verdict that was not written shows up.
    uint32_t verdict = 9;
    ASSERT_EQ(Request(15, &verdict), 0);
    win32::RevertToSelf();
    EXPECT_EQ(verdict, c.verdict) << std::hex << c.checker;
    EXPECT_EQ(Traced("denied by product extension"), c.denied_traced) << std::hex << c.checker;
    EXPECT_FALSE(Traced("session = ")) << "decided without asking anyone";
    EXPECT_EQ(Starts(), 0u);
    // Puts the fixture's own extension back and takes the checker out, because this round's
    // objects end with the loop body and the locator outlives them.
    locator.Provide(halcor_common::ISecureDesktopProductExtension::iid, &extension);
    locator.Provide(halcor_common::authentication::IAuthenticationChecker::iid, nullptr);
  }
}

TEST_F(SecureDesktopHostTest, TheSessionUserComesFromTheSessionsToken) {
  oru::objptr_t<SessionUserProvider> provider = SessionUserProvider::Create();
  oru::objptr_t<halcor_common::ISessionUser> user;
  ASSERT_EQ(provider->GetSessionUser(2, user.put()), 0);
  oru::string16_t name;
  oru::string16_t domain;
  ASSERT_EQ(user->GetUserName(name), 0);
  ASSERT_EQ(user->GetDomainName(domain), 0);
  EXPECT_EQ(std::u16string(name.data(), name.size()), u"alice");
  EXPECT_EQ(std::u16string(domain.data(), domain.size()), u"WORKSTATION");
  user.reset();
  // user is emptied beforehand, so the check after this one shows that a failed lookup gives out
  // no object.
  EXPECT_EQ(provider->GetSessionUser(9, user.put()), oru::windows::ResultFromWin32Error(2)) << "no such session";
  EXPECT_FALSE(user);
}

// The service's locator as ztr-service fills it: the three classes made once
// each through the module, the extension and the user provider from the host.
class SecureDesktopServiceTest : public SecureDesktopHostTest {
 protected:
  void Start(oru::result_t checker_answer, std::u16string host_name) {
    // Replacing the checker destroys the earlier one, so a test that calls Start again must first
    // clear the service that had it registered.
    m_checker = std::make_unique<CheckerDouble>(checker_answer);
    service = oru_host::CreateMinimalLocator(300);
    ASSERT_EQ(service->Register(oru::ITracer::iid, &tracer), 0);
    ASSERT_EQ(service->Register(ITimer::iid, timer.get()), 0);
    ASSERT_EQ(service->Register(halcor_common::authentication::IAuthenticationTokenFactory::iid, &tokens), 0);
    ASSERT_EQ(service->Register(halcor_common::authentication::IAuthenticationChecker::iid, m_checker.get()), 0);
    ASSERT_EQ(RegisterSecureDesktopHost(*service, std::move(host_name)), 0);
    // Lets the locator make the module's classes when they are first asked for; the objects
    // registered above are handed out as they are.
    service->SetModuleObjectFactory(&oruGetObjectFactory);
  }
  // Clears the locator in the body, before any member is destroyed: m_checker is declared after
  // service and would otherwise go first, while still registered there. Returns early when a test
  // did not call Start.
  ~SecureDesktopServiceTest() override {
    if (!service) return;
    service->SetModuleObjectFactory(nullptr);
    service->Clear();
  }
  template <class I>
  oru::objptr_t<I> Get() {
    oru::objptr_t<I> out;
    EXPECT_EQ(service->GetInterface(I::iid, 0, out.put_void()), 0) << std::hex << I::iid;
    return out;
  }
  // The reference is dropped on return, so the pointer serves for comparison and must not be
  // called through. Asking one object for IObject gives the same pointer whichever interface is
  // used to ask.
  static oru::IObject* Identity(oru::IObject* object) {
    oru::objptr_t<oru::IObject> identity;
    EXPECT_EQ(object->QueryInterface(oru::IObject::iid, identity.put_void()), 0);
    return identity.get();
  }

  oru::objptr_t<ServiceLocator> service;

 private:
  std::unique_ptr<CheckerDouble> m_checker;
};

TEST_F(SecureDesktopServiceTest, TheServiceOffersTheSecureDesktopOnceEach) {
  Start(1, u"ztr-sd-host");
  const auto launcher_here = Get<halcor_common::ISecureDesktopLauncher>();
  const auto manager_here = Get<halcor_common::ISecureDesktopSessionManager>();
  const auto registry_here = Get<halcor_common::ISecureDesktopSessionRegistry>();
  const auto storage_here = Get<halcor_common::ISecureDesktopVerdictsStorage>();
  const auto extension_here = Get<halcor_common::ISecureDesktopProductExtension>();
  const auto users_here = Get<halcor_common::ISessionUserProvider>();
  ASSERT_TRUE(launcher_here && manager_here && registry_here && storage_here && extension_here && users_here);
  // The two interfaces have different pointer types, so they are compared by identity to show that
  // one object stands behind both.
  EXPECT_EQ(Identity(manager_here.get()), Identity(registry_here.get())) << "one manager for both sides";
  EXPECT_EQ(Get<halcor_common::ISecureDesktopLauncher>().get(), launcher_here.get()) << "made once";
  EXPECT_EQ(Get<halcor_common::ISecureDesktopVerdictsStorage>().get(), storage_here.get()) << "made once";
  oru::string16_t name;
  ASSERT_EQ(extension_here->GetHostExecutableName(name), 0);
  EXPECT_EQ(std::u16string(name.data(), name.size()), u"ztr-sd-host");
  oru::objptr_t<halcor_common::ISessionUser> user;
  ASSERT_EQ(users_here->GetSessionUser(3, user.put()), 0);
  ASSERT_EQ(user->GetUserName(name), 0);
  EXPECT_EQ(std::u16string(name.data(), name.size()), u"bob");
}

TEST_F(SecureDesktopServiceTest, WithoutAHostProgramTheServiceRefusesProtectedActions) {
  const struct {
    oru::result_t checker;
    uint32_t verdict;
  } cases[] = {{R(0x80000045), 0}, {1, 1}, {R(0x80000051), 0}};
  for (const auto& c : cases) {
    Start(c.checker, u"");
    tracer.ClearRecords();
    ImpersonateSession(2);
    uint32_t verdict = 9;
    // verdict is written by the launcher the service made itself, so this covers the wiring in
    // Start as well as the rule.
    ASSERT_EQ(Get<halcor_common::ISecureDesktopLauncher>()->RequestSecureDesktop(15, 0, u"x", &verdict), 0);
    win32::RevertToSelf();
    EXPECT_EQ(verdict, c.verdict) << std::hex << c.checker;
    // The denial is traced exactly when the verdict is 0; an approved request leaves no such text.
    EXPECT_EQ(Traced("denied by product extension"), c.verdict == 0) << std::hex << c.checker;
    EXPECT_EQ(Starts(), 0u);
    // Undone in each round, because the next Start destroys the checker that this service still
    // has registered.
    service->SetModuleObjectFactory(nullptr);
    service->Clear();
  }
}

}  // namespace
}  // namespace oru_host
