// The authentication manager and the password protection manager made
// through the module's class dispatch, over what the host would give them:
// a framework root with the module loaded (its task manager fills the
// "Product" settings from the host's password-protection source), the host's
// settings access, binary serializer and bridge, the real crypto facade and
// provider factory, the security facade over the identity model, and doubles
// of the host's sink, password-token service and token validator. The
// locator answers the manager's four interfaces with the one manager, as the
// host's shared services do. The identity model, the source, injected
// failures and the clock (a manual one) are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/security_facade.h"
#include "doubles/authentication_doubles.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "module/class_dispatch.h"
#include "oru_host/security/password_protection_settings.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "platform_utils/hasher.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "security/public/authentication.h"
#include "security/public/crypto_provider.h"
#include "security/public/password_protection.h"
#include "win32/security/logon.h"
#include "win32/system/clock.h"

namespace halcor_common::authentication::test {

// Takes the code as an unsigned literal. A failure such as 0x80000043 has its top bit set, and
// result_t is signed, so braces or a comparison with the bare literal would mix signedness.
inline constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }

inline oru::string16_t W(const char16_t* text) { return oru::string16_t(text); }

// Widens the text one char at a time, which is enough because a SID string (S-1-...) is plain
// ASCII.
inline std::u16string SidText(const win32::Identity& identity) {
  const std::string text = win32::SidToString(identity.user);
  return std::u16string(text.begin(), text.end());
}

// The binary SID, the form CreateCurrentUserToken is given below; SidText gives the same SID as
// text. The two are not interchangeable.
inline ByteVector SidOf(const win32::Identity& identity) {
  ByteVector sid;
  sid.append(identity.user.begin(), identity.user.end());
  return sid;
}

class AuthenticationFixture : public win32::test::IdentityFixture {
 protected:
  // Both private members come last in the class, so the object count is read after `loaded` is
  // built. The loaded module's own objects are thus part of the baseline, and the destructor
  // compares while `loaded` is still alive.
  AuthenticationFixture() : m_objects_before(oru::GetModuleObjectCount()), m_clock_override(clock) {
    // The settings source is process-wide, so whatever ran before could have left a password set.
    // It is cleared before any object that might read it exists.
    oru_host::ResetPasswordProtectionSettings();
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    serializer = oru_host::BinarySerializer::Create(&allocator, nullptr);
    locator.Provide(IBinarySerializer::iid, serializer.get());
    bridge = oru_host::BelvokBridge::Create(loaded.root.Object());
    locator.Provide(IBelvokBridge::iid, bridge.get());
    settings_access = oru_host::SettingsAccess::Create(&allocator);
    locator.Provide(product::settings::ISettingsAccess::iid, settings_access.get());
    locator.Provide(IAuthorizationEventSink::iid, &sink);
    locator.Provide(IPasswordTokenService::iid, &password_tokens);

    // Built from the bottom up: each object gets &locator at creation, and one that looks up a
    // service while it is being made can find only those provided above it. Keep a new service
    // ahead of its users.
    Make(crypto_provider::kSafeCryptoApiClassId, crypto_provider::ISafeCryptoAPI::iid, facade.put_void());
    locator.Provide(crypto_provider::ISafeCryptoAPI::iid, facade.get());
    Make(crypto_provider::kCryptoProviderFactoryClassId, crypto_provider::ICryptoProviderFactory::iid,
         crypto.put_void());
    locator.Provide(crypto_provider::ICryptoProviderFactory::iid, crypto.get());
    Make(oru_facade::kSecurityClassId, oru_facade::ISecurity::iid, security.put_void());
    locator.Provide(oru_facade::ISecurity::iid, security.get());
    Make(kPasswordProtectionManagerClassId, IPasswordProtectionManager::iid, protection.put_void());
    locator.Provide(IPasswordProtectionManager::iid, protection.get());
    // Made while the locator has no answer yet for the manager's four interfaces; they are
    // provided only once the object exists.
    manager = MakeManager();
    ProvideManager(manager.get());

    win32::SetModelComputerName(u"WORKSTATION");
    user = User(u"alice", 1001);
    // Makes alice the user of session 5, so CurrentUserToken(kSession, user) names a pair the
    // identity model knows.
    win32::AddSession(kSession, user);
  }

  ~AuthenticationFixture() override {
    const oru::iid_t ids[] = {IAuthenticationTokenFactory::iid, IAuthenticationChecker::iid,
                              IAuthorizationEventSender::iid, details::IAuthenticationTokenValidator::iid,
                              IPasswordProtectionManager::iid, oru_facade::ISecurity::iid,
                              crypto_provider::ICryptoProviderFactory::iid, crypto_provider::ISafeCryptoAPI::iid};
    // The locator stops answering before anything is released, so an object that goes later cannot
    // look up one already gone. The resets then run from the manager down to the facade, the
    // reverse of creation.
    for (oru::iid_t id : ids) locator.Provide(id, nullptr);
    manager.reset();
    protection.reset();
    security.reset();
    crypto.reset();
    facade.reset();
    oru_host::ResetPasswordProtectionSettings();
    // The serializer, bridge and settings access are still alive here, so both checks hold only
    // while these three neither count as module objects nor keep allocator blocks. Members of a
    // derived fixture are gone by now; a token leaked by a test shows up as a difference.
    EXPECT_EQ(oru::GetModuleObjectCount(), m_objects_before) << "every object went";
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
  }

  // A new object of the class through the module's dispatch.
  void Make(oru::clsid_t clsid, oru::iid_t iid, void** out) {
    // The result goes through `out` because googletest's ASSERT macros need a void function. A
    // failed ASSERT leaves only Make, so the caller goes on and must cope with a pointer that was
    // not filled.
    oru::objptr_t<oru::IObjectFactory> factory;
    ASSERT_EQ(module_entry::GetModuleObjectFactory(&locator, clsid, factory.put()), 0) << std::hex << clsid;
    ASSERT_EQ(factory->CreateInstance(&locator, iid, out), 0) << std::hex << clsid;
  }

  // Does not touch the locator, so a test can make a second manager beside the first and choose
  // with ProvideManager which one the others see.
  oru::objptr_t<IAuthenticationTokenFactory> MakeManager() {
    oru::objptr_t<IAuthenticationTokenFactory> made;
    Make(kAuthenticationManagerClassId, IAuthenticationTokenFactory::iid, made.put_void());
    return made;
  }

  // The locator answers the manager's interfaces with `object` (null: none).
  void ProvideManager(IAuthenticationTokenFactory* object) {
    oru::objptr_t<IAuthenticationChecker> checker;
    oru::objptr_t<IAuthorizationEventSender> sender;
    oru::objptr_t<details::IAuthenticationTokenValidator> validator;
    // With null the three holders stay empty, so the calls below withdraw all four interfaces
    // together and never leave a mix of an old manager and none.
    if (object != nullptr) {
      object->QueryInterface(IAuthenticationChecker::iid, checker.put_void());
      object->QueryInterface(IAuthorizationEventSender::iid, sender.put_void());
      object->QueryInterface(details::IAuthenticationTokenValidator::iid, validator.put_void());
    }
    locator.Provide(IAuthenticationTokenFactory::iid, object);
    locator.Provide(IAuthenticationChecker::iid, checker.get());
    locator.Provide(IAuthorizationEventSender::iid, sender.get());
    locator.Provide(details::IAuthenticationTokenValidator::iid, validator.get());
  }

  template <class I>
  oru::objptr_t<I> As(oru::IObject* object) {
    // EXPECT, since ASSERT cannot be used in a function that returns a value. On failure the test
    // is marked failed and the caller receives what was answered, possibly null.
    oru::objptr_t<I> answered;
    EXPECT_EQ(object->QueryInterface(I::iid, answered.put_void()), 0);
    return answered;
  }

  // Settings protected by the password (by default "pw") of "admin" with
  // the salt "salt".
  void ProtectWithPassword(std::vector<std::pair<std::u16string, uint32_t>> principals = {},
                           uint32_t protected_areas = 0x8000D10F, const char16_t* password = u"pw") {
    oru_host::PasswordProtectionSettings settings;
    settings.protected_areas = protected_areas;
    settings.salt = u"salt";
    settings.login = u"admin";
    // Hashed at run time with the module's own hasher, so any `password` gets a matching hash. The
    // salt given here must equal settings.salt, otherwise the stored hash belongs to no password a
    // test could enter.
    const oru::string16_t hash = hash::CreateHasher()->CalculateHash(W(password), W(u"salt"));
    settings.password_hash.assign(hash.data(), hash.size());
    settings.principals = std::move(principals);
    // Hands over a freshly built object, so principals passed to an earlier call are not carried
    // into this one.
    oru_host::SetPasswordProtectionSettings(settings);
  }

  // For tokens that should be made: any code but 0 fails the test. A test that expects a refusal
  // calls manager->CreateToken itself.
  oru::objptr_t<IAuthenticationToken> PasswordToken(const char16_t* login, const char16_t* password) {
    oru::objptr_t<IAuthenticationToken> token;
    EXPECT_EQ(manager->CreateToken(W(login), W(password), token.put()), 0);
    return token;
  }

  // Session and identity are separate arguments, so a test can also pair a session with somebody
  // who is not its user.
  oru::objptr_t<IAuthenticationToken> CurrentUserToken(uint32_t session, const win32::Identity& identity) {
    oru::objptr_t<IAuthenticationToken> token;
    EXPECT_EQ(manager->CreateCurrentUserToken(session, SidOf(identity), token.put()), 0);
    return token;
  }

  // Asks `manager` directly, not the locator, so ProvideManager does not change who answers. The
  // code is returned unjudged because a refusal is often the expected result.
  oru::result_t Check(IAuthenticationToken* token, uint32_t action) {
    return As<IAuthenticationChecker>(manager.get())->CheckPermission(token, action);
  }

  // True when some traced line holds `text`.
  bool Traced(const std::string& text) const {
    // Searches every line the tracer holds, which can include lines traced while the fixture was
    // being built; pick a text specific to the step under test.
    for (const std::string& line : tracer.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  static constexpr uint32_t kSession = 5;

  // Members are destroyed in reverse order, so the root, allocator, tracer, locator and doubles
  // must stay above the objptr_t members that use them. The serializer, bridge and settings access
  // are released only at that point.
  oru::test::LoadedBelvokRoot loaded;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  win32::ManualClock clock;
  EventSinkDouble sink;
  PasswordTokenServiceDouble password_tokens;
  // Not provided by the constructor: a test that wants it must give it to the locator itself.
  HostTokenValidatorDouble host_validator;
  oru::objptr_t<oru_host::BinarySerializer> serializer;
  oru::objptr_t<oru_host::BelvokBridge> bridge;
  oru::objptr_t<oru_host::SettingsAccess> settings_access;
  oru::objptr_t<crypto_provider::ISafeCryptoAPI> facade;
  oru::objptr_t<crypto_provider::ICryptoProviderFactory> crypto;
  oru::objptr_t<oru_facade::ISecurity> security;
  oru::objptr_t<IPasswordProtectionManager> protection;
  oru::objptr_t<IAuthenticationTokenFactory> manager;
  win32::Identity user;

 private:
  int32_t m_objects_before;
  // Must be declared after `clock`, which it refers to: the override then ends before the clock is
  // destroyed.
  win32::ScopedClockOverride m_clock_override;
};

}  // namespace halcor_common::authentication::test
