#include "oru_host/security/password_protection_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/counting_allocator.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

std::u16string Std(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }

class SettingsAccessTest : public ::testing::Test {
 protected:
  ~SettingsAccessTest() override {
    ResetPasswordProtectionSettings();
    access.reset();
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
  }

  oru::test::CountingAllocator allocator;
  oru::objptr_t<SettingsAccess> access = SettingsAccess::Create(&allocator);
};

TEST_F(SettingsAccessTest, TheProductSettingsRecordComesFromTheSource) {
  PasswordProtectionSettings source;
  source.password_hash = u"HASH";
  source.salt = u"salt";
  source.login = u"admin";
  SetPasswordProtectionSettings(source);
  oru::anydescrptr_holder_t<> holder;
  ASSERT_EQ(access->GetSettings(product::settings::kProductSettingsSerId, &holder), 0);
  const auto* record = holder.get<product::settings::ProductSettings>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(holder.allocator(), &allocator);
  EXPECT_EQ(Std(record->passwordProtection.login), u"admin");
  EXPECT_EQ(Std(record->passwordProtection.passwordHash), u"HASH");
  EXPECT_EQ(Std(record->passwordProtection.salt), u"salt");

  ResetPasswordProtectionSettings();
  ASSERT_EQ(access->GetSettings(product::settings::kProductSettingsSerId, &holder), 0);
  EXPECT_TRUE(holder.get<product::settings::ProductSettings>()->passwordProtection.login.empty())
      << "no password by default";
}

TEST_F(SettingsAccessTest, OtherIdsAndNoHolderAreRefused) {
  oru::anydescrptr_holder_t<> holder;
  EXPECT_EQ(access->GetSettings(0x224E00, &holder), oru::eNotFound);
  EXPECT_TRUE(holder.empty());
  EXPECT_EQ(access->GetSettings(product::settings::kProductSettingsSerId, nullptr), oru::eInvalidArgument);
}

TEST(SettingsAccessRegistrationTest, TheLocatorAnswersTheSettingsAccess) {
  auto locator = CreateMinimalLocator();
  ASSERT_EQ(RegisterSettingsAccess(*locator), 0);
  oru::objptr_t<product::settings::ISettingsAccess> found;
  ASSERT_EQ(locator->GetInterface(product::settings::ISettingsAccess::iid, 0, found.put_void()), 0);
  oru::anydescrptr_holder_t<> holder;
  EXPECT_EQ(found->GetSettings(product::settings::kProductSettingsSerId, &holder), 0);
  found.reset();
  holder.reset();
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
