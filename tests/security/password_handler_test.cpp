#include "security/password_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/authentication_checker_double.h"
#include "doubles/logic_test_core.h"
#include "doubles/authentication_doubles.h"
#include "doubles/fake_thread_pool.h"

namespace halcor_common::authentication {
namespace {

using product_platform::test::LogicTestSetting;

constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }

class PasswordHandlerTest : public ::testing::Test {
 protected:
  PasswordHandlerTest() {
    // The logic's pipeline (unused) needs a pool to be made on.
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    product_platform::ILogic* made = nullptr;
    kPasswordHandlerRegistration.creator(&made, setting.context);
    logic = static_cast<PasswordHandler*>(made);
  }
  ~PasswordHandlerTest() override {
    logic->OnStop();
    logic->Release();
  }

  IPasswordHandler* Handler() {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IPasswordHandler::iid, &raw), 0);
    auto* handler = static_cast<IPasswordHandler*>(raw);
    handler->Release();  // the fixture's reference keeps it
    return handler;
  }

  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::test::AuthenticationCheckerDouble checker;
  test::OtherToken token;
  PasswordHandler* logic = nullptr;
};

TEST_F(PasswordHandlerTest, TheRecordPublishesTheHandler) {
  const auto& record = kPasswordHandlerRegistration;
  EXPECT_EQ(record.clsid, 0x23A2B984u);
  EXPECT_EQ(std::vector<uint32_t>(record.publishedInterfaces, record.publishedInterfaces + 2),
            (std::vector<uint32_t>{0xD566B123, 0}));
  EXPECT_EQ(record.requiredInterfaces, nullptr);
  EXPECT_EQ(record.exclusiveInterfaces, nullptr);
}

TEST_F(PasswordHandlerTest, TheCheckersAnswerIsTranslated) {
  setting.locator.Provide(IAuthenticationChecker::iid, &checker);
  IAuthenticationToken* const some_token = &token;  // handed on, never called here
  const struct {
    oru::result_t answer;
    oru::result_t result;
  } cases[] = {
      {1, R(0x21A10001)},               // not under password protection
      {R(0x80000045), 1},               // the token does not permit it
      {0, 0},                           // permitted
      {2, 0},                           // any other success permits
      {R(0x8000004B), R(0x8000004B)},   // a failing check is returned as it is
  };
  for (const auto& c : cases) {
    checker.SetAnswer(c.answer);
    EXPECT_EQ(Handler()->CheckPermission(some_token, 25), c.result) << std::hex << c.answer;
    ASSERT_FALSE(checker.Calls().empty());
    EXPECT_EQ(checker.Calls().back().first, some_token);
    EXPECT_EQ(checker.Calls().back().second, 25u);
  }
  const auto failures = setting.Lines(300);
  ASSERT_EQ(failures.size(), 1u) << "the failure is traced";
  EXPECT_NE(failures[0].find("[PHandler]"), std::string::npos) << failures[0];
}

TEST_F(PasswordHandlerTest, NoTokenIsAnInvalidArgumentAndTheCheckerIsNotAsked) {
  setting.locator.Provide(IAuthenticationChecker::iid, &checker);
  EXPECT_EQ(Handler()->CheckPermission(nullptr, 25), R(0x80000046));
  EXPECT_TRUE(checker.Calls().empty());
}

TEST_F(PasswordHandlerTest, AMissingCheckerGivesTheLocatorsCode) {
  IAuthenticationToken* const some_token = &token;
  EXPECT_EQ(Handler()->CheckPermission(some_token, 25), R(0x80000001));
  setting.locator.SetMissingResult(R(0x8000004C));
  EXPECT_EQ(Handler()->CheckPermission(some_token, 25), R(0x8000004C));
}

}  // namespace
}  // namespace halcor_common::authentication
