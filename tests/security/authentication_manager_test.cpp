#include "security/authentication_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "doubles/authentication_fixture.h"
#include "win32/security/rpc_context.h"

namespace halcor_common::authentication::test {
namespace {

std::string Bytes(const ByteVector& v) { return std::string(v.begin(), v.end()); }

std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

class AuthenticationManagerTest : public AuthenticationFixture {
 protected:
  ByteVector SealedOf(IAuthenticationToken* token) {
    ByteVector sealed;
    EXPECT_EQ(As<IAuthenticationTokenSensitiveData>(token)->GetSensitiveData(sealed), 0);
    return sealed;
  }
};

TEST_F(AuthenticationManagerTest, PasswordTokensSealDifferentlyAndHoldNoTextInClear) {
  const char16_t* login = u"an-administrator";
  const char16_t* password = u"correct horse battery";
  const auto first = PasswordToken(login, password);
  const auto second = PasswordToken(login, password);
  const std::string a = Bytes(SealedOf(first.get()));
  const std::string b = Bytes(SealedOf(second.get()));
  EXPECT_NE(a, b) << "different salts and IVs";
  for (const std::string& sealed : {a, b}) {
    for (std::u16string_view text : {std::u16string_view(login), std::u16string_view(password)}) {
      EXPECT_EQ(sealed.find(Utf16Bytes(text)), std::string::npos);
      EXPECT_EQ(sealed.find(std::string(text.begin(), text.end())), std::string::npos);
    }
  }
  oru::string16_t clear;
  ASSERT_EQ(As<IAuthenticationTokenSensitiveData>(first.get())->GetLogin(clear), 0);
  EXPECT_EQ(std::u16string(clear.data(), clear.size()), login);
}

TEST_F(AuthenticationManagerTest, OutPointersMustBeGivenAndEmpty) {
  EXPECT_EQ(manager->CreateToken(W(u"admin"), W(u"pw"), nullptr), R(0x80000046));
  EXPECT_TRUE(Traced("(!!token),(bool) failed: result = false"));
  EXPECT_EQ(manager->CreateCurrentUserToken(kSession, SidOf(user), nullptr), R(0x80000046));
  oru::anydescrptr_holder_t<> value;
  EXPECT_EQ(manager->CreatePasswordToken(value, nullptr), R(0x80000046));

  const auto held = PasswordToken(u"admin", u"pw");
  IAuthenticationToken* occupied = held.get();
  occupied->AddRef();
  const uint32_t references = occupied->Release();
  EXPECT_LT(manager->CreateToken(W(u"admin"), W(u"pw"), &occupied), 0);
  EXPECT_LT(manager->CreateCurrentUserToken(kSession, SidOf(user), &occupied), 0);
  EXPECT_EQ(occupied, held.get()) << "the token there is left alone";
  occupied->AddRef();
  EXPECT_EQ(occupied->Release(), references);
  EXPECT_TRUE(Traced("[halcor_common::authentication::AuthenticationManagerImpl::CreateToken] "));
}

TEST_F(AuthenticationManagerTest, AnotherManagerCannotOpenTheToken) {
  ProtectWithPassword();
  const auto token = PasswordToken(u"admin", u"pw");
  const uint32_t areas = 0x100;
  EXPECT_EQ(As<details::IAuthenticationTokenValidator>(manager.get())->IsTokenValid(token.get(), &areas), 0);
  const auto other = MakeManager();
  const oru::result_t refused = As<details::IAuthenticationTokenValidator>(other.get())->IsTokenValid(token.get(), &areas);
  EXPECT_LT(refused, 0);
  EXPECT_TRUE(Traced("[halcor_common::authentication::`anonymous-namespace'::ValidateAuthenticationToken] "));
}

TEST_F(AuthenticationManagerTest, EventsNameTheirPrincipal) {
  const auto sender = As<IAuthorizationEventSender>(manager.get());
  const auto password = PasswordToken(u"admin", u"pw");
  const auto current = CurrentUserToken(kSession, user);
  OtherToken other;
  EXPECT_EQ(sender->ReportAuthorizationEvent(password.get(), 3, 0), 0);
  EXPECT_EQ(sender->ReportAuthorizationEvent(current.get(), 4, R(0x80000045)), 0);
  EXPECT_EQ(sender->ReportAuthorizationEvent(&other, 5, 1), 0);
  EXPECT_EQ(sender->ReportAuthorizationEvent(nullptr, 6, 0), 0);
  const std::vector<EventSinkDouble::Event> expected = {
      {3, true, u"admin"}, {4, false, u"WORKSTATION\\alice"}, {5, true, u""}, {6, true, u""}};
  EXPECT_EQ(sink.Events(), expected);
  sink.FailWith(R(0x80000040));
  EXPECT_EQ(sender->ReportAuthorizationEvent(password.get(), 3, 0), R(0x80000040));
  locator.Provide(IAuthorizationEventSink::iid, nullptr);
  EXPECT_EQ(sender->ReportAuthorizationEvent(password.get(), 3, 0), R(0x80000001));
}

TEST_F(AuthenticationManagerTest, PasswordTokensOfAnswersComeFromTheHostsService) {
  oru::anydescrptr_holder_t<> value;
  oru::objptr_t<IAuthenticationToken> token;
  ASSERT_EQ(manager->CreatePasswordToken(value, token.put()), 0);
  EXPECT_EQ(token.get(), &password_tokens.token_);
  ASSERT_EQ(password_tokens.Values().size(), 1u);
  EXPECT_EQ(password_tokens.Values()[0], &value);
  token.reset();
  locator.Provide(IPasswordTokenService::iid, nullptr);
  EXPECT_EQ(manager->CreatePasswordToken(value, token.put()), R(0x80000001));
}

TEST_F(AuthenticationManagerTest, ACurrentUserTokenIsOnlyForTheSessionsOwnUser) {
  const win32::Identity bob = User(u"bob", 1002);
  oru::objptr_t<IAuthenticationToken> token;
  EXPECT_EQ(manager->CreateCurrentUserToken(kSession, SidOf(bob), token.put()), R(0x80000045));
  EXPECT_EQ(token.get(), nullptr);
  EXPECT_LT(manager->CreateCurrentUserToken(9, SidOf(user), token.put()), 0) << "no such session";
  ASSERT_EQ(manager->CreateCurrentUserToken(kSession, SidOf(user), token.put()), 0);
  uint32_t session = 0;
  EXPECT_EQ(As<ICurrentUserTokenSensitiveData>(token.get())->GetSessionId(&session), 0);
  EXPECT_EQ(session, kSession);

  // While a pipe client is served, only its own session and user.
  win32::AddSession(6, bob);
  win32::AddProcess(4242, user, u"\\Device\\HarddiskVolume1\\ui.exe", kSession);
  win32::AddProcess(4243, bob, u"\\Device\\HarddiskVolume1\\ui.exe", 6);
  win32::AddProcess(4244, user, u"\\Device\\HarddiskVolume1\\ui.exe", 6);
  const struct {
    win32::DWORD client;
    oru::result_t expected;
  } cases[] = {{4242, 0}, {4243, R(0x80000045)}, {4244, R(0x80000045)}};
  for (const auto& c : cases) {
    win32::ScopedRpcCallContext call(c.client);
    EXPECT_EQ(manager->CreateCurrentUserToken(kSession, SidOf(user), token.put()), c.expected) << c.client;
  }
}

}  // namespace
}  // namespace halcor_common::authentication::test
