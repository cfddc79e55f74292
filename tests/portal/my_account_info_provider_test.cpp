/*
 * Checks that the account login logic changes the product's sync data, and marks the settings
 * changed, only when the login really becomes a different one. The fixture builds the logic over a
 * ProductSyncDataDouble, which also counts writer locks and locks still held. Tests clear the
 * changed mark between calls, so that each check sees the effect of the latest call alone.
 */
#include "portal/my_account_info_provider.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/product_data_doubles.h"
#include "doubles/record_ids.h"
#include "runtime/objptr.h"

namespace hbx {
namespace {

using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[MyAccountInfoProviderLogic]\t" + text; }

class MyAccountInfoProviderTest : public ::testing::Test {
 protected:
  MyAccountInfoProviderTest() {
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync_data);
    product_platform::ILogic* made = nullptr;
    kMyAccountInfoProviderRegistration.creator(&made, setting.context);
    logic.attach(made);
    logic->AcquireDependencies();
    // EXPECT and not ASSERT, because the ASSERT macros of gtest return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(logic->QueryInterface(IMyAccountInfoProvider::iid, provider.put_void()), 0);
  }

  std::u16string Login() {
    oru::string16_t login;
    EXPECT_EQ(provider->GetMyAccountLogin(&login), 0);
    // Built from pointer and length, so that the whole text is compared and not just the part
    // before a zero character.
    return std::u16string(login.c_str(), login.size());
  }

  // Declared first, so it is set up before the setting and the logic and is torn down after them.
  oru::test::LoadedBelvokRoot loaded;
  LogicTestSetting setting;
  bl_lib::test::ProductSyncDataDouble sync_data;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IMyAccountInfoProvider> provider;
};

TEST_F(MyAccountInfoProviderTest, TheRecordNamesTheLogicAndItsInterface) {
  EXPECT_EQ(kMyAccountInfoProviderRegistration.clsid, 0xACD041B8u);
  EXPECT_EQ(kMyAccountInfoProviderRegistration.requiredInterfaces, nullptr);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kMyAccountInfoProviderRegistration.publishedInterfaces),
                                  bl_test::Ids{0x072E8123}));
  EXPECT_EQ(kMyAccountInfoProviderRegistration.displayName, nullptr);
}

TEST_F(MyAccountInfoProviderTest, ANewLoginMarksTheSettingsChangedOnceAndTheSameLoginNot) {
  EXPECT_EQ(provider->SetMyAccountLogin(oru::string16_t(u"a@x")), 0);
  EXPECT_TRUE(sync_data.SettingsChanged());
  EXPECT_EQ(Login(), u"a@x");
  EXPECT_TRUE(setting.HasLine(700, Line("My account login is changed")));
  // The change takes the writer lock once, and the check below shows that it has been given back
  // by the time the call returns.
  EXPECT_EQ(sync_data.WriterLocks(), 1u);
  EXPECT_EQ(sync_data.Held(), 0u);

  sync_data.ClearSettingsChanged();
  EXPECT_EQ(provider->SetMyAccountLogin(oru::string16_t(u"a@x")), 0);
  // Setting the login that is already there is still answered with 0, but it must not mark the
  // settings as changed.
  EXPECT_FALSE(sync_data.SettingsChanged());

  // An empty text clears the login.
  EXPECT_EQ(provider->SetMyAccountLogin(oru::string16_t()), 0);
  EXPECT_TRUE(sync_data.SettingsChanged());
  EXPECT_EQ(Login(), u"");
}

TEST_F(MyAccountInfoProviderTest, SetIfEmptyKeepsALoginThatIsThere) {
  EXPECT_EQ(provider->SetMyAccountLoginIfEmpty(oru::string16_t(u"first@x")), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Set my account login")));
  EXPECT_EQ(Login(), u"first@x");

  sync_data.ClearSettingsChanged();
  // The answer 1 tells a caller that an existing login was kept, as opposed to 0 for one that was
  // written.
  EXPECT_EQ(provider->SetMyAccountLoginIfEmpty(oru::string16_t(u"second@x")), 1);
  EXPECT_TRUE(setting.HasLine(700, Line("My account login is not empty, skip")));
  EXPECT_EQ(Login(), u"first@x");
  EXPECT_FALSE(sync_data.SettingsChanged());
  // The early way out for a login that is already there has to release its lock too.
  EXPECT_EQ(sync_data.Held(), 0u);
}

}  // namespace
}  // namespace hbx
