/*
 * Checks the agreement helpers against a fake service locator that hands out a fake query
 * interface and, for registrations, a scripted manager. Queries pass an agreement name to
 * IAgreements and reduce its answer to a bool; registrations go through IAgreementsManager and
 * return its result code. The two sides differ when their interface is missing: a query throws, a
 * registration returns a failure code.
 */
#include "common/agreements.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/fake_agreements.h"
#include "doubles/fake_service_locator.h"
#include "doubles/scripted_agreements_manager.h"
#include "win32/system/clock.h"
#include "runtime/exception.h"

namespace agreements {
namespace {

class AgreementsTest : public ::testing::Test {
 protected:
  // The locator gets the address of the fake, which is declared first and therefore outlives it.
  AgreementsTest() { locator.Provide(IAgreements::iid, &fake); }

  oru::test::FakeAgreements fake;
  oru::test::FakeServiceLocator locator;
};

// The answers 1 and 2 have their top bit clear just like 0 and still mean not accepted, so the
// helper has to compare with 0 instead of testing for failure. An error code counts as not
// accepted and doesn't throw.
TEST_F(AgreementsTest, AcceptedExactlyWhenTheQueryAnswersZero) {
  const struct {
    oru::result_t answer;
    bool accepted;
  } cases[] = {
      {0, true},
      {1, false},  // "False"
      {static_cast<oru::result_t>(0x80000046), false},
      {2, false},
  };
  for (const auto& c : cases) {
    fake.SetAnswer("Eula", c.answer);
    EXPECT_EQ(IsAgreementAccepted(&locator, oru::string8_t("Eula")), c.accepted) << c.answer;
  }
  EXPECT_EQ(fake.RefCount(), 1u);  // every reference went back
  const auto requests = locator.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().iid, IAgreements::iid);
  EXPECT_EQ(requests.back().clsid, 0u);
}

TEST_F(AgreementsTest, TheDnxStatementIsAskedByName) {
  fake.SetAnswer("Dnx", 0);
  EXPECT_TRUE(IsDnxStatementAccepted(&locator));
  fake.SetAnswer("Dnx", 1);
  EXPECT_FALSE(IsDnxStatementAccepted(&locator));
  // Both calls reached the interface, so an answer isn't remembered between them.
  EXPECT_EQ(fake.Asked(), (std::vector<std::string>{"Dnx", "Dnx"}));
}

TEST_F(AgreementsTest, WithoutTheInterfaceItThrows) {
  // Providing null withdraws the interface that the fixture registered.
  locator.Provide(IAgreements::iid, nullptr);
  locator.SetMissingResult(static_cast<oru::result_t>(0x8000004C));
  try {
    IsAgreementAccepted(&locator, oru::string8_t("Eula"));
    // Reached only if nothing was thrown, in which case the checks in the handler would be skipped
    // unnoticed.
    FAIL() << "no exception";
  } catch (const oru::GetInterfaceException& e) {
    EXPECT_EQ(e.iid(), IAgreements::iid);
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x8000004C));
  }
  EXPECT_THROW(IsDnxStatementAccepted(&locator), oru::GetInterfaceException);
}

TEST_F(AgreementsTest, TheEulaIsAskedByName) {
  fake.SetAnswer("Eula", 0);
  EXPECT_TRUE(IsEulaAccepted(&locator));
  fake.SetAnswer("Eula", 1);
  EXPECT_FALSE(IsEulaAccepted(&locator));
}

TEST_F(AgreementsTest, AcceptanceIsRegisteredStampedNowWithoutVersion) {
  // This clock stands still unless it is advanced, so the stamps can be compared for equality with
  // the time read afterwards.
  win32::ManualClock clock;
  win32::ScopedClockOverride installed(clock);
  oru::test::ScriptedAgreementsManager manager;
  locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
  EXPECT_EQ(SetEulaAccepted(&locator), oru::sOk);
  EXPECT_EQ(SetDnxAccepted(&locator, false), oru::sOk);
  EXPECT_EQ(SetAgreementAccepted(&locator, oru::string8_t("MarketingNews"), true), oru::sOk);
  const auto registered = manager.Registered();
  ASSERT_EQ(registered.size(), 3u);
  const struct {
    const char* id;
    bool accepted;
  } expected[] = {{"Eula", true}, {"Dnx", false}, {"MarketingNews", true}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(registered[i].agreementId.view(), expected[i].id);
    EXPECT_EQ(registered[i].accepted, expected[i].accepted);
    EXPECT_EQ(registered[i].factModiticationDate, clock.SystemTimeAsFileTime());
    EXPECT_TRUE(registered[i].version.empty());
  }
  // The manager's own code comes back unchanged.
  manager.Fail(oru::test::ScriptedAgreementsManager::kRegister, static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(SetEulaAccepted(&locator), static_cast<oru::result_t>(0x80000046));
  locator.Provide(licensing::agreements::IAgreementsManager::iid, nullptr);
  EXPECT_EQ(SetEulaAccepted(&locator), static_cast<oru::result_t>(0x80000001));
}

}  // namespace
}  // namespace agreements
