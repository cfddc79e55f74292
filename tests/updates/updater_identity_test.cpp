/*
 * Checks the identity record that the updater's provider fills from two environment variables and
 * the build information. The fixture sets valid inputs, creates the logic through its registration
 * and asks it for the provider interface; tests then alter an input and request again. The inputs
 * are read on each request, so no new logic is needed after a change. A request counter lives in
 * the logic and ties successive calls together.
 */
#include "updates/updater_identity.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "doubles/custom_build_info_double.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace updates {
namespace {

constexpr const char* kPcid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
// The bytes follow the digits from left to right: "01234567-89AB" begins 01 23 45 67 89 AB. The
// groups are not byte-swapped as they would be in the memory layout of a Windows GUID.
constexpr std::array<uint8_t, 16> kPcidBytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Widens character by character, which is right for the plain ASCII used here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class UpdaterIdentityTest : public ::testing::Test {
 protected:
  UpdaterIdentityTest() {
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.core.Provide(edition::ICustomBuildInfoProvider::iid, &build_info);
    environment.SetVariable(u"PCID", Wide(kPcid));
    environment.SetVariable(u"ProductVersion", u"21.3.0.1234");
    build_info.SetApplicationId(1234567);
    product_platform::ILogic* made = nullptr;
    kUpdaterIdentityRegistration.creator(&made, setting.context);
    // The creator and QueryInterface both hand over a reference, so attach takes it without adding
    // another.
    logic.attach(made);
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IUpdaterIdentityProvider::iid, &raw), 0);
    provider.attach(static_cast<IUpdaterIdentityProvider*>(raw));
  }

  // The identity handed out, or null when the holder holds none.
  const UpdaterClientIdentity* Ask(oru::anydescrptr_holder_t<>& holder, oru::result_t expected = 0) {
    // The returned pointer refers to the holder's content, so the caller keeps the holder alive
    // while reading it.
    EXPECT_EQ(provider->GetIdentity(&holder), expected);
    return holder.get<UpdaterClientIdentity>();
  }

  product_platform::test::LogicTestSetting setting;
  oru::test::FakeEnvironment environment;
  oru::test::CustomBuildInfoDouble build_info;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IUpdaterIdentityProvider> provider;
};

TEST_F(UpdaterIdentityTest, TheRecordCarriesTheIdsAndTheBuildNumber) {
  // The braced form and the bare form of 32 digits give the same 16 bytes, in upper or lower case.
  // The trace repeats the text as it was given.
  for (const std::string& pcid : {std::string(kPcid), std::string("0123456789ABCDEF0123456789abcdef")}) {
    environment.SetVariable(u"PCID", Wide(pcid));
    oru::anydescrptr_holder_t<> holder;
    const UpdaterClientIdentity* identity = Ask(holder);
    ASSERT_NE(identity, nullptr) << pcid;
    EXPECT_EQ(holder.descriptor()->serid, kUpdaterClientIdentitySerId);
    EXPECT_EQ(identity->applicationId, 1234567u);
    EXPECT_EQ(std::to_array(identity->installationId), kPcidBytes) << pcid;
    EXPECT_EQ(identity->buildMajor, 21u);
    EXPECT_EQ(identity->buildMinor, 3u);
    EXPECT_EQ(identity->buildRelease, 0u);
    EXPECT_EQ(identity->buildNumber, 1234u);
    EXPECT_TRUE(setting.HasLine(700, "bl\t[UpdaterIdentity]\tInstallation id = " + pcid));
  }
  EXPECT_TRUE(setting.HasLine(700, "bl\t[UpdaterIdentity]\tApplication id = 1234567"));
  EXPECT_TRUE(setting.HasLine(700, "bl\t[UpdaterIdentity]\tBuild number = 21.3.0.1234"));
}

// The version needs exactly four numeric parts that fit their fields: three, five, an empty one, a
// letter or 99999999999 fail. The id needs 16 bytes; the rows with 30 and 34 digits give 15 and
// 17.
TEST_F(UpdaterIdentityTest, ABadVersionOrIdFailsAndLeavesTheHolder) {
  const struct {
    const char* pcid;
    const char16_t* version;
  } cases[] = {
      {kPcid, u"21.3.0"},       {kPcid, u"21.3.a.1"},         {kPcid, u"21.3.0.1.5"},
      {kPcid, u"21..0.1"},      {kPcid, u"21.3.0.99999999999"}, {kPcid, nullptr},
      {"{01234567-89AB-CDEF-0123-456789ABCD}", u"21.3.0.1"},   {nullptr, u"21.3.0.1"},
      {"0123456789ABCDEF0123456789ABCDEF00", u"21.3.0.1"},
  };
  uint8_t expected_number = 0;
  for (const auto& c : cases) {
    environment.SetVariable(u"PCID", c.pcid != nullptr ? Wide(c.pcid) : u"");
    environment.SetVariable(u"ProductVersion", c.version != nullptr ? c.version : u"");
    oru::anydescrptr_holder_t<> holder;
    UpdaterClientIdentity before;
    // A recognisable value placed in the holder beforehand; finding it again proves that a failed
    // request wrote nothing.
    before.applicationId = 77;
    holder.clone_from(before, &setting.allocator);
    const UpdaterClientIdentity* kept = Ask(holder, oru::eUnspecified);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->applicationId, 77u) << "the holder is left as it was";
    ++expected_number;
  }
  environment.SetVariable(u"PCID", Wide(kPcid));
  environment.SetVariable(u"ProductVersion", u"1.2.3.4");
  oru::anydescrptr_holder_t<> holder;
  const UpdaterClientIdentity* identity = Ask(holder);
  ASSERT_NE(identity, nullptr);
  // Counting starts at 0, so the nine failed requests used up 0 to 8 and this one carries 9.
  EXPECT_EQ(identity->requestNumber, expected_number) << "failed requests advanced the counter";
}

TEST_F(UpdaterIdentityTest, TheRequestNumberWrapsAfter256) {
  // The counter is one byte wide: request 255 carries 255, and the 257th, with i = 256, carries 0
  // again.
  for (uint32_t i = 0; i < 257; ++i) {
    oru::anydescrptr_holder_t<> holder;
    const UpdaterClientIdentity* identity = Ask(holder);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->requestNumber, static_cast<uint8_t>(i));
  }
}

TEST_F(UpdaterIdentityTest, AnUnreadableApplicationIdLeavesZero) {
  // This failure is tolerated, unlike a bad version or id: the request succeeds, the field stays
  // zero and the rest of the record is filled.
  build_info.Fail(oru::eNotImplemented);
  oru::anydescrptr_holder_t<> holder;
  const UpdaterClientIdentity* identity = Ask(holder);
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->applicationId, 0u);
  EXPECT_EQ(identity->buildNumber, 1234u);
  EXPECT_TRUE(setting.HasLine(300, "bl\t[UpdaterIdentity]\tFailed to get application id"));
  // The failing call is traced once, with its expression as text.
  EXPECT_EQ(setting.CountContaining("m_customBuildInfoProvider->GetApplicationId(appId)"), 1u);
}

}  // namespace
}  // namespace updates
