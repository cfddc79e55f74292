// The security components as the host hands them out: the host's locator
// answers the authentication manager's four interfaces with one object, and
// the manager, the password protection, the crypto providers and the
// security facade reach each other through it, over the host's settings
// source, task manager and serializer.
#include <gtest/gtest.h>

#include <string>

#include "doubles/core_hosts.h"
#include "doubles/identity_fixture.h"
#include "oru_host/security/password_protection_settings.h"
#include "platform_utils/hasher.h"
#include "runtime/objptr.h"
#include "security/public/authentication.h"
#include "security/public/crypto_provider.h"
#include "security/public/password_protection.h"

namespace {

using namespace halcor_common::authentication;

class SecurityServicesTest : public win32::test::IdentityFixture {
 protected:
  ~SecurityServicesTest() override { oru_host::ResetPasswordProtectionSettings(); }

  template <class I>
  oru::objptr_t<I> Ask() {
    oru::objptr_t<I> answer;
    EXPECT_EQ(hosts.locator->GetInterface(I::iid, 0, answer.put_void()), 0) << std::hex << I::iid;
    return answer;
  }

  static oru::IObject* Root(oru::IObject* object) {
    oru::objptr_t<oru::IObject> root;
    EXPECT_EQ(object->QueryInterface(0, root.put_void()), 0);
    return root.get();
  }

  product_platform::test::CoreHosts hosts;
};

TEST_F(SecurityServicesTest, OneManagerServesItsFourInterfacesAndItsTokens) {
  const auto factory = Ask<IAuthenticationTokenFactory>();
  const auto checker = Ask<IAuthenticationChecker>();
  const auto sender = Ask<IAuthorizationEventSender>();
  const auto validator = Ask<details::IAuthenticationTokenValidator>();
  ASSERT_TRUE(factory && checker && sender && validator);
  EXPECT_EQ(Root(factory.get()), Root(checker.get()));
  EXPECT_EQ(Root(factory.get()), Root(sender.get()));
  EXPECT_EQ(Root(factory.get()), Root(validator.get()));
  EXPECT_TRUE(Ask<halcor_common::crypto_provider::ICryptoProviderFactory>());

  const auto protection = Ask<IPasswordProtectionManager>();
  EXPECT_EQ(protection->IsUnderPasswordProtection(), 1) << "the service's default: no password";
  EXPECT_EQ(checker->CheckPermission(nullptr, 3), 1);

  oru_host::PasswordProtectionSettings settings;
  settings.salt = u"salt";
  settings.login = u"admin";
  const oru::string16_t hash =
      halcor_common::hash::CreateHasher()->CalculateHash(oru::string16_t(u"pw"), oru::string16_t(u"salt"));
  settings.password_hash.assign(hash.data(), hash.size());
  oru_host::SetPasswordProtectionSettings(settings);
  EXPECT_EQ(protection->IsUnderPasswordProtection(), 0);
  oru::string16_t login;
  ASSERT_EQ(protection->GetLogin(login), 0);
  EXPECT_EQ(std::u16string(login.data(), login.size()), u"admin");

  oru::objptr_t<IAuthenticationToken> admin;
  oru::objptr_t<IAuthenticationToken> wrong;
  ASSERT_EQ(factory->CreateToken(oru::string16_t(u"admin"), oru::string16_t(u"pw"), admin.put()), 0);
  ASSERT_EQ(factory->CreateToken(oru::string16_t(u"admin"), oru::string16_t(u"guess"), wrong.put()), 0);
  EXPECT_EQ(admin->IsValid(3), 0) << "the token finds its manager through the host";
  EXPECT_EQ(wrong->IsValid(3), static_cast<oru::result_t>(0x80000045));

  const win32::Identity alice = User(u"alice", 1001);
  win32::AddSession(3, alice);
  ByteVector sid;
  sid.append(alice.user.begin(), alice.user.end());
  oru::objptr_t<IAuthenticationToken> current;
  ASSERT_EQ(factory->CreateCurrentUserToken(3, sid, current.put()), 0);
  EXPECT_EQ(checker->CheckPermission(current.get(), 0), 0);
  EXPECT_EQ(checker->CheckPermission(current.get(), 3), static_cast<oru::result_t>(0x80000045));
}

}  // namespace
