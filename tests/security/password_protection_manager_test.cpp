#include "security/password_protection_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/authentication_fixture.h"

namespace halcor_common::authentication::test {
namespace {

std::u16string Std(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }

// A settings access that hands out a record of another type.
class ForeignSettingsAccess : public oru::UncountedObjectImpl<product::settings::ISettingsAccess> {
 public:
  explicit ForeignSettingsAccess(oru::IAllocator* allocator) : m_allocator(allocator) {}
  oru::result_t GetSettings(oru::types::serid_t, oru::anydescrptr_holder_t<>* holder) override {
    static constinit const oru::SerFieldDescriptor kFields[] = {oru::SerEndField()};
    static constinit const oru::SerObjDescriptor kForeign{0x224E00, "cPasswordProtectionSettings",
                                                          sizeof(product::settings::ProductSettings), kFields,
                                                          &oru::SerObjDescriptorImpl<product::settings::ProductSettings>::kOperations};
    const product::settings::ProductSettings value;
    holder->clone_from(&value, &kForeign, m_allocator);
    return 0;
  }

 protected:
  void DeleteThis() override {}

 private:
  oru::IAllocator* m_allocator;
};

class PasswordProtectionManagerTest : public AuthenticationFixture {};

TEST_F(PasswordProtectionManagerTest, ProtectedOnlyWithHashSaltAndLogin) {
  const struct {
    const char16_t* hash;
    const char16_t* salt;
    const char16_t* login;
    uint32_t areas;
    oru::result_t expected;
  } cases[] = {
      {u"", u"", u"", 0x8000D10F, 1},
      {u"AB", u"salt", u"", 0x8000D10F, 1},
      {u"AB", u"", u"admin", 0x8000D10F, 1},
      {u"", u"salt", u"admin", 0x8000D10F, 1},
      {u"AB", u"salt", u"admin", 0x8000D10F, 0},
      {u"AB", u"salt", u"admin", 0, 0},
  };
  for (const auto& c : cases) {
    oru_host::PasswordProtectionSettings settings;
    settings.password_hash = c.hash;
    settings.salt = c.salt;
    settings.login = c.login;
    settings.protected_areas = c.areas;
    oru_host::SetPasswordProtectionSettings(settings);
    EXPECT_EQ(protection->IsUnderPasswordProtection(), c.expected) << std::u16string(c.hash).size() << " "
                                                                  << std::u16string(c.login).size();
  }
}

TEST_F(PasswordProtectionManagerTest, ARefusedProductProfileIsAFailure) {
  loaded.root.FailOperation(belvok_host::BelvokRoot::Table::Object, 6, R(0x8000D002));
  EXPECT_EQ(protection->IsUnderPasswordProtection(), R(0x8000004C)) << "the older framework's code, converted";
  EXPECT_TRUE(Traced("can't receive product settings"));
  EXPECT_TRUE(Traced("[halcor_common::authentication::PasswordProtectionManagerImpl::IsUnderPasswordProtection] "));
  loaded.root.FailOperation(belvok_host::BelvokRoot::Table::Object, 6, 0);
  EXPECT_EQ(protection->IsUnderPasswordProtection(), 1) << "nothing was kept of the failure";
}

TEST_F(PasswordProtectionManagerTest, TheLoginComesFromTheProductSettingsRecord) {
  ProtectWithPassword();
  oru::string16_t login(u"old");
  ASSERT_EQ(protection->GetLogin(login), 0);
  EXPECT_EQ(Std(login), u"admin");
  EXPECT_TRUE(Traced("[halcor_common::authentication::PasswordProtectionManagerImpl::GetLogin] call"));
}

TEST_F(PasswordProtectionManagerTest, ARecordOfAnotherTypeIsRefused) {
  ForeignSettingsAccess foreign(&allocator);
  locator.Provide(product::settings::ISettingsAccess::iid, &foreign);
  oru::objptr_t<IPasswordProtectionManager> other;
  Make(kPasswordProtectionManagerClassId, IPasswordProtectionManager::iid, other.put_void());
  oru::string16_t login(u"kept");
  EXPECT_EQ(other->GetLogin(login), R(0x8000005D));
  EXPECT_EQ(Std(login), u"kept");
  EXPECT_TRUE(Traced("invalid type 0x224e00, expected type 0x1d3e35bd"));
  other.reset();
}

TEST_F(PasswordProtectionManagerTest, WithoutTheHostsServicesNoManagerIsMade) {
  for (const oru::iid_t missing : {product::settings::ISettingsAccess::iid, IBelvokBridge::iid}) {
    locator.Provide(missing, nullptr);
    oru::objptr_t<oru::IObjectFactory> factory;
    ASSERT_EQ(module_entry::GetModuleObjectFactory(&locator, kPasswordProtectionManagerClassId, factory.put()), 0);
    oru::objptr_t<IPasswordProtectionManager> other;
    tracer.ClearRecords();
    EXPECT_EQ(factory->CreateInstance(&locator, IPasswordProtectionManager::iid, other.put_void()), R(0x80000001));
    EXPECT_TRUE(Traced("Object2Factory"));
  }
  locator.Provide(product::settings::ISettingsAccess::iid, settings_access.get());
  locator.Provide(IBelvokBridge::iid, bridge.get());
}

}  // namespace
}  // namespace halcor_common::authentication::test
