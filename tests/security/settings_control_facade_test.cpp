/*
 * Drives the settings facade through imports, exports, upgrades and resets, with the services it
 * calls replaced by doubles or host implementations. The fixture publishes those in a locator,
 * scripts three task manager operations and then makes the facade, which needs some of the
 * services at creation. A change first has to be confirmed by the secure desktop or, where there
 * is none, by a check that no password protects the settings; an import with a token checks the
 * password before that, and an export asks the self-defence control instead. After that the call
 * reaches the settings manager or the upgrader, or a reset runs over the services and then the
 * profile tree. The doubles record what reaches them, and the tests compare these records, so a
 * refused operation shows as an empty one.
 */
#include "security/settings_control_facade.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "core/public/self_defence_control.h"
#include "core/public/service_manager.h"
#include "core/public/tm_interfaces.h"
#include "doubles/authentication_checker_double.h"
#include "doubles/authentication_doubles.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/settings_manager.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/belvok_text.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "security/public/password_handler.h"
#include "security/public/secure_desktop.h"
#include "win32/system/clock.h"
#include "win32/system/system_facts.h"

namespace halcor_common {
namespace {

using oru_host::SettingsManagerHost;
using product_platform::test::LogicTestSetting;

// The cast is done once here, so that unsigned literals such as 0x80000051 can be compared
// directly with the results the facade returns.
constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }
// The facade returns this for an operation that was not confirmed, whether the user refused, the
// request failed or a password protects the settings.
constexpr oru::result_t kCancelled = R(0x80000051);

// Builds the full text of a facade trace line: Line("Profile skipped") is "bl", a tab,
// "[SettingsControlFacade]", a tab and the message.
std::string Line(const std::string& text) { return "bl\t[SettingsControlFacade]\t" + text; }

// Confirms by default: the call succeeds and writes a verdict of 1. The answer, the verdict and
// whether it is written at all can be set separately, as the facade has to judge them together.
class LauncherDouble final : public oru::UncountedObjectImpl<ISecureDesktopLauncher> {
 public:
  oru::result_t RequestSecureDesktop(int32_t reason, int32_t mode, const char16_t* info, uint32_t* verdict) override {
    std::lock_guard lock(m_mutex);
    reasons.push_back(reason);
    // The mode and the info text are checked inside the double, so each request in each test is
    // covered without further code.
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(info, nullptr);
    if (writes) *verdict = answer_verdict;
    return answer;
  }
  // Returns a copy taken under the lock, so the caller can compare it while other threads may
  // still call the double.
  std::vector<int32_t> Reasons() {
    std::lock_guard lock(m_mutex);
    return reasons;
  }

  oru::result_t answer = 0;
  uint32_t answer_verdict = 1;
  bool writes = true;

 protected:
  // The doubles in this file are members of the fixture or of a test, so releasing the last
  // reference must not delete them.
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<int32_t> reasons;
};

// Journals the path and the mode of each call, so a test can tell that an upgrade went to the
// upgrader and not to the settings manager.
class UpgraderDouble final : public oru::UncountedObjectImpl<IProductSettingsUpgrader> {
 public:
  oru::result_t Upgrade(const oru::string16_t& path, uint32_t mode) override {
    calls.emplace_back(std::u16string(path.c_str()), mode);
    return answer;
  }
  std::vector<std::pair<std::u16string, uint32_t>> calls;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class PasswordHandlerDouble final : public oru::UncountedObjectImpl<authentication::IPasswordHandler> {
 public:
  // The lock is needed because the test of wrong passwords calls this from two threads.
  oru::result_t CheckPermission(authentication::IAuthenticationToken* token, int32_t reason) override {
    std::lock_guard lock(m_mutex);
    calls.emplace_back(token, reason);
    return answer;
  }
  std::vector<std::pair<authentication::IAuthenticationToken*, int32_t>> calls;
  // 0 accepts the token, 1 stands for a wrong password, and other codes are handed back by the
  // facade as they are.
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

// IsFileProtected is the scripted question here. The remaining methods answer "not implemented",
// apart from IsAvailable, which reports success.
class SelfDefenceDouble final : public oru::UncountedObjectImpl<ISelfDefenceControl> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t RegisterInvisibleProcess(uint32_t) override { return oru::eNotImplemented; }
  oru::result_t SetProcessesProtection(const uint32_t*, uint32_t, bool) override { return oru::eNotImplemented; }
  oru::result_t IsAvailable() override { return oru::sOk; }
  oru::result_t IsFileProtected(const char16_t* path) override {
    asked.emplace_back(path);
    return answer;
  }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t ReloadProtectionSettings(bool, bool*) override { return oru::eNotImplemented; }
  std::vector<std::u16string> asked;
  // 0 means the file is protected and 1 that it is not, while a failure code means the control
  // cannot tell. The default of 1 lets exports through.
  oru::result_t answer = 1;

 protected:
  void DeleteThis() override {}
};

// The services of a reset: each name's default-config answer and
// settings-store answer are set per service; every call is journaled.
class ServiceManagerScript final : public oru::UncountedObjectImpl<IServiceManager> {
 public:
  oru::result_t GetServiceSettings(const char16_t*, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SetServiceSettings(const char16_t* name, const oru::anydescrptr_holder_t<>* settings) override {
    const std::u16string service(name);
    // The suffix " defaults" appears just when the facade hands over the structure that
    // GetServiceDefaultConfig produced. An entry without it would mean that a service was set to
    // something else.
    const PasswordAnswer* handed = settings->get<PasswordAnswer>();
    journal.push_back("set " + Narrow(service) + (handed != nullptr && handed->login == u"defaults" ? " defaults" : ""));
    // operator[] inserts 0 for a service without an entry, so services succeed unless a test
    // scripts a failure.
    return set_answers[service];
  }
  oru::result_t GetServiceDefaultConfig(const char16_t* name, ServiceDefaultConfig* config) override {
    const std::u16string service(name);
    journal.push_back("defaults " + Narrow(service));
    // Any structure with a descriptor stands for a service's settings.
    PasswordAnswer defaults;
    // The configuration is filled even when the scripted answer is a failure or "no default
    // config". A facade that ignored the answer would then be seen setting the service.
    defaults.login = u"defaults";
    config->settings.clone_from(defaults, &allocator);
    return default_answers[service];
  }
  oru::result_t GetServiceSettings(oru::clsid_t, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t UpdateServiceSettings(oru::clsid_t, uint32_t, IServiceSettingsModifier*, uint32_t*) override {
    return oru::eNotImplemented;
  }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t GetServiceList(oru::iid_t iid, ServiceList* out) override {
    // The requested interface id goes into the journal in decimal, so "list 0" stands for a
    // request for services of any interface.
    journal.push_back("list " + std::to_string(iid));
    // A scripted failure returns before the output list is touched.
    if (list_answer != 0) return list_answer;
    out->clear();
    for (const auto& name : names) {
      ServiceListRecord record;
      record.serviceName = name.c_str();
      out->push_back(record);
    }
    return oru::sOk;
  }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t Reserved16() override { return oru::eNotImplemented; }
  oru::result_t Reserved17() override { return oru::eNotImplemented; }
  oru::result_t FlushServiceSettings() override { return oru::eNotImplemented; }

  // Each UTF-16 unit is cut to one char, which is right for the plain ASCII service names used
  // here and for nothing beyond.
  static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

  std::vector<std::u16string> names;
  std::map<std::u16string, oru::result_t> default_answers;
  std::map<std::u16string, oru::result_t> set_answers;
  oru::result_t list_answer = 0;
  std::vector<std::string> journal;
  oru::test::CountingAllocator allocator;

 protected:
  void DeleteThis() override {}
};

// A task profile of the scripted tree.
struct ScriptedProfile {
  std::string name;
  std::string type;
  std::string password;  // of its product settings; empty: it holds none
  // A vector of the type still being defined is allowed as a member since C++17, which lets the
  // tree be written as nested braces.
  std::vector<ScriptedProfile> children;
};

// Copies a scripted profile and, by recursion, its children into the framework's record. The first
// failure ends the copy and goes back as the read's result, so a broken script shows up as a
// failed read.
oru::result_t Fill(cProfileEx& out, const ScriptedProfile& profile) {
  if (oru::Failed(out.sName.assign_utf16(oru::test::Widen(profile.name).c_str()))) return oru::eUnexpected;
  if (oru::Failed(out.sType.assign_utf16(oru::test::Widen(profile.type).c_str()))) return oru::eUnexpected;
  // Settings are created just for profiles with a password. The others keep an empty holder, which
  // PasswordOf later reports as "-".
  if (!profile.password.empty()) {
    if (oru::Failed(out.m_cfg.settings.Create(cBLBaseSettings::eIID))) return oru::eUnexpected;
    auto* settings = static_cast<cBLBaseSettings*>(out.m_cfg.settings.get());
    static_cast<void>(settings->passwordProtection.passwordHash.assign_utf16(oru::test::Widen(profile.password).c_str()));
  }
  for (const ScriptedProfile& child : profile.children) {
    // The new slot starts empty, so its record has to be created before the child can be filled
    // in.
    cProfileExPtr* slot = out.m_children.m_items.AppendEmpty();
    if (slot == nullptr || oru::Failed(slot->holder.Create(cProfileEx::eIID))) return oru::eUnexpected;
    if (const oru::result_t rc = Fill(static_cast<cProfileEx&>(*slot->holder.get()), child); oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

// "-" means there are no product settings at all. Product settings whose password was lost give an
// empty text instead, so a reset that dropped the password "H" would differ from both "H" and "-".
std::string PasswordOf(const cProfileConfig& config) {
  const cSerializable* held = config.settings.get();
  if (held == nullptr || !held->IsBasedOn(cBLBaseSettings::eIID)) return "-";
  return bv_oru::WideToNarrowString(static_cast<const cBLBaseSettings*>(held)->passwordProtection.passwordHash).c_str();
}

class SettingsControlFacadeTest : public ::testing::Test {
 protected:
  // The facade is made last, because its creation fails without the settings manager or the
  // upgrader in the locator.
  SettingsControlFacadeTest() {
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    setting.locator.Provide(ISettingsManager::iid, manager.get());
    setting.locator.Provide(IProductSettingsUpgrader::iid, &upgrader);
    setting.locator.Provide(ISecureDesktopLauncher::iid, &launcher);
    setting.locator.Provide(authentication::IPasswordHandler::iid, &passwords);
    setting.locator.Provide(ISelfDefenceControl::iid, &self_defence);
    setting.locator.Provide(IServiceManager::iid, &services);
    InstallTaskManager();
    logic = Make();
  }
  ~SettingsControlFacadeTest() override {
    // The pointer is null if the constructor never got as far as making the facade, so it is
    // tested before the release.
    if (logic != nullptr) logic->Release();
    // The three handlers captured this fixture and are removed before its members go.
    for (uint32_t slot : {2u, 3u, 10u}) loaded.root.TaskManagerObject().SetHandler(slot, nullptr);
    // The metric is set through a global function and not through the fixture. Left at 1, it would
    // make later tests run as in safe mode.
    win32::SetSystemMetric(win32::SM_CLEANBOOT, 0);
  }

  // Goes through the registration record's creator, as the framework would, instead of calling a
  // constructor. The caller owns the returned reference and has to release it. When a required
  // service is missing the creator throws and there is nothing to release.
  SettingsControlFacade* Make() {
    product_platform::ILogic* made = nullptr;
    kSettingsControlFacadeRegistration.creator(&made, setting.context);
    return static_cast<SettingsControlFacade*>(made);
  }
  // Control and Service are two interfaces of the same object. The tests go through them so that
  // each call is made by the interface that offers it.
  ISettingsControl* Control() { return logic; }
  ISettingsControlService* Service() { return logic; }

  // Op 2 reads `tree` for "Product"; op 10 gives defaults (a fresh product
  // settings structure without a password); op 3 records what is written.
  void InstallTaskManager() {
    auto& tm = loaded.root.TaskManagerObject();
    tm.SetHandler(belvok::kTmOpGetProfileInfo, [this](const auto& args) -> uintptr_t {
      // The cast to uint32_t comes before the widening to uintptr_t, so a failure code is not
      // sign-extended into the upper half.
      if (read_answer != 0) return static_cast<uint32_t>(read_answer);
      EXPECT_STREQ(reinterpret_cast<const char*>(args[0]), "Product");
      return static_cast<uint32_t>(Fill(*reinterpret_cast<cProfileEx*>(args[1]), tree));
    });
    tm.SetHandler(10, [this](const auto& args) -> uintptr_t {
      const std::string name = reinterpret_cast<const char*>(args[0]);
      EXPECT_EQ(args[1], static_cast<uintptr_t>(-2));
      auto* config = reinterpret_cast<cProfileConfig*>(args[3]);
      tm_journal.push_back("defaults " + name);
      // Creating the settings anew throws away the stored password, as real defaults would. The
      // facade therefore has to save the password before it asks for defaults and put it back
      // before it writes. Profiles with other settings or none are left as they are.
      if (config->settings && config->settings->IsBasedOn(cBLBaseSettings::eIID)) {
        static_cast<void>(config->settings.Create(cBLBaseSettings::eIID));
      }
      return 0;
    });
    tm.SetHandler(belvok::kTmOpSetProfileInfo, [this](const auto& args) -> uintptr_t {
      const std::string name = reinterpret_cast<const char*>(args[0]);
      // The write is journaled before the answer is looked up, so a write that fails still appears
      // as the last entry.
      tm_journal.push_back("set " + name + " password " + PasswordOf(*reinterpret_cast<cProfileConfig*>(args[1])));
      EXPECT_EQ(args[2], 0u);
      const auto answer = set_answers.find(name);
      return answer != set_answers.end() ? static_cast<uint32_t>(answer->second) : 0u;
    });
  }

  // Every confirmed operation once, with what it reached.
  struct Outcomes {
    oru::result_t import, upgrade, op6, op7;
  };
  Outcomes RunConfirmedOperations() {
    // A braced list is evaluated from left to right, unlike function arguments. The tests rely on
    // this, since they compare the recorded reasons and calls in this order.
    return {Service()->ImportSettings(u"in.cfg"), Control()->UpgradeSettings(u"old.cfg", 2),
            Control()->SettingsOperation6(6, 60), Control()->SettingsOperation7(7, 70)};
  }

  oru::test::LoadedBelvokRoot loaded;
  LogicTestSetting setting;
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::objptr_t<SettingsManagerHost> manager = SettingsManagerHost::Create();
  UpgraderDouble upgrader;
  LauncherDouble launcher;
  PasswordHandlerDouble passwords;
  SelfDefenceDouble self_defence;
  ServiceManagerScript services;
  oru::test::AuthenticationCheckerDouble checker;
  authentication::test::OtherToken token;
  // By default the tree is the single profile "Product" with the password "H". Tests that need
  // children replace the whole tree.
  ScriptedProfile tree{"Product", "product", "H", {}};
  oru::result_t read_answer = 0;
  std::map<std::string, oru::result_t> set_answers;
  std::vector<std::string> tm_journal;
  SettingsControlFacade* logic = nullptr;
};

TEST_F(SettingsControlFacadeTest, TheRecordPublishesBothInterfaces) {
  const auto& record = kSettingsControlFacadeRegistration;
  EXPECT_EQ(record.clsid, 0x2CD0E157u);
  // The list of published interfaces ends with a zero, so three values are read: two ids and the
  // terminator.
  EXPECT_EQ(std::vector<uint32_t>(record.publishedInterfaces, record.publishedInterfaces + 3),
            (std::vector<uint32_t>{0x50DFFDF3, 0xF6C00038, 0}));
  EXPECT_EQ(record.requiredInterfaces, nullptr);
  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(0xF6C00038, &raw), 0);
  EXPECT_EQ(raw, static_cast<void*>(Service()));
  // The successful query added a reference, which is given back here. The fixture's own reference
  // keeps the facade alive.
  logic->Release();
}

TEST_F(SettingsControlFacadeTest, WithoutTheManagerOrTheUpgraderTheLogicIsNotMade) {
  const struct {
    oru::iid_t missing;
    uint32_t line;
  } cases[] = {{ISettingsManager::iid, 64}, {IProductSettingsUpgrader::iid, 65}};
  for (const auto& c : cases) {
    setting.locator.Provide(c.missing, nullptr);
    try {
      Make();
      ADD_FAILURE() << "made without " << std::hex << c.missing;
    } catch (const oru::CheckResultFailedException& e) {
      // Each expected number is the position of the failing check in the facade's source, which
      // tells the two cases apart as both give 0x80000001. Moving those checks means updating the
      // table.
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.result(), R(0x80000001));
    }
    // Both services are put back, so the next round misses exactly one of them.
    setting.locator.Provide(ISettingsManager::iid, manager.get());
    setting.locator.Provide(IProductSettingsUpgrader::iid, &upgrader);
  }
}

TEST_F(SettingsControlFacadeTest, EachChangeAsksTheSecureDesktopWithItsReason) {
  const Outcomes done = RunConfirmedOperations();
  EXPECT_EQ(done.import, 0);
  EXPECT_EQ(done.upgrade, 0);
  EXPECT_EQ(done.op6, 0);
  EXPECT_EQ(done.op7, 0);
  EXPECT_EQ(Service()->ResetSettings(), 0);
  // In order: the import asks with 25, the upgrade with 25, operation 6 with 26, operation 7 with
  // 25 and the reset with 24.
  EXPECT_EQ(launcher.Reasons(), (std::vector<int32_t>{25, 25, 26, 25, 24}));
  // The manager sees operations 3, 6 and 7 with their arguments unchanged. The upgrade is missing
  // from this list because it goes to the upgrader.
  EXPECT_EQ(manager->Calls(), (std::vector<SettingsManagerHost::Call>{
                                  {3, u"in.cfg"}, {6, {}, 6, 60}, {7, {}, 7, 70}}));
  EXPECT_EQ(upgrader.calls, (std::vector<std::pair<std::u16string, uint32_t>>{{u"old.cfg", 2}}));
  // Five operations give five trace lines, one for each question.
  EXPECT_EQ(setting.CountLine(Line("Requesting SD to confirm operations with settings")), 5u);
}

TEST_F(SettingsControlFacadeTest, OnlyAVerdictOfOneFromASucceedingLauncherConfirms) {
  const struct {
    oru::result_t answer;
    bool writes;
    uint32_t verdict;
  } cases[] = {
      {0, true, 0},
      {0, true, 2},
      {0, false, 1},              // an unwritten verdict is no approval
      {R(0x8000004B), true, 1},   // a failed request refuses whatever it wrote
  };
  for (const auto& c : cases) {
    launcher.answer = c.answer;
    launcher.writes = c.writes;
    launcher.answer_verdict = c.verdict;
    const Outcomes done = RunConfirmedOperations();
    EXPECT_EQ(done.import, kCancelled);
    EXPECT_EQ(done.upgrade, kCancelled);
    EXPECT_EQ(done.op6, kCancelled);
    EXPECT_EQ(done.op7, kCancelled);
    // The reset is called apart from the other four, but it has to refuse in the same way.
    EXPECT_EQ(Service()->ResetSettings(), kCancelled);
  }
  // A launcher the locator fails to give refuses too.
  setting.locator.Provide(ISecureDesktopLauncher::iid, nullptr);
  // The lookup now fails with a code other than the 0x80000001 of a missing service. Just a
  // launcher that is truly absent leads to the password check of the next test; any other lookup
  // failure counts as a refusal.
  setting.locator.SetMissingResult(R(0x8000004B));
  EXPECT_EQ(Service()->ImportSettings(u"in.cfg"), kCancelled);
  // Nothing in this test was confirmed, so the recorders are checked once at the end for all cases
  // together.
  EXPECT_TRUE(manager->Calls().empty());
  EXPECT_TRUE(upgrader.calls.empty());
  EXPECT_TRUE(services.journal.empty()) << "nothing reset";
}

TEST_F(SettingsControlFacadeTest, WithoutASecureDesktopChangesGoAheadOnlyWhileNoPasswordProtects) {
  setting.locator.Provide(ISecureDesktopLauncher::iid, nullptr);
  // No checker in the product, then a checker answering "not protected".
  for (bool with_checker : {false, true}) {
    if (with_checker) setting.locator.Provide(authentication::IAuthenticationChecker::iid, &checker);
    // 1 means "not protected". In the first round the checker is not in the locator, so this
    // answer goes unused and the absence of a checker alone lets the changes through.
    checker.SetAnswer(1);
    EXPECT_EQ(Service()->ImportSettings(u"in.cfg"), 0);
    EXPECT_EQ(Control()->UpgradeSettings(u"old.cfg", 0), 0);
    EXPECT_EQ(Service()->ResetSettings(), 0);
  }
  // Two rounds with one import and one upgrade each give two calls on either side. The same
  // numbers after the refused rounds prove that nothing was added.
  EXPECT_EQ(manager->Calls().size(), 2u);
  EXPECT_EQ(upgrader.calls.size(), 2u);
  // Protected, or a checker that cannot tell: refused and traced.
  for (oru::result_t answer : {oru::result_t{0}, R(0x8000004B)}) {
    checker.SetAnswer(answer);
    EXPECT_EQ(Service()->ImportSettings(u"in.cfg"), kCancelled);
    EXPECT_EQ(Control()->UpgradeSettings(u"old.cfg", 0), kCancelled);
    EXPECT_EQ(Service()->ResetSettings(), kCancelled);
  }
  EXPECT_EQ(manager->Calls().size(), 2u);
  EXPECT_EQ(upgrader.calls.size(), 2u);
  // The checker is asked without a token and with the reason of the operation. The last operation
  // was a reset, hence 24.
  EXPECT_EQ(checker.Calls().back(), (std::pair<authentication::IAuthenticationToken*, uint32_t>{nullptr, 24}));
  // Three operations refused under two answers give six lines.
  EXPECT_EQ(setting.CountContaining("No secure desktop to confirm a change of password-protected settings"), 6u);
}

TEST_F(SettingsControlFacadeTest, AnImportWithATokenChecksThePasswordFirst) {
  // Not under password protection: nothing imported, nobody asked.
  passwords.answer = authentication::kPasswordProtectionOff;
  // The code for "protection off" goes back to the caller unchanged, although nothing was
  // imported. A caller must therefore not treat anything but 0 as a finished import.
  EXPECT_EQ(Service()->ImportSettingsWithToken(u"in.cfg", &token), R(0x21A10001));
  EXPECT_TRUE(launcher.Reasons().empty());
  EXPECT_TRUE(setting.HasLine(500, Line("CheckAuthentication returned rc: 0x21a10001")));
  // A failing check is returned as it is.
  passwords.answer = R(0x8000004B);
  EXPECT_EQ(Service()->ImportSettingsWithToken(u"in.cfg", &token), R(0x8000004B));
  EXPECT_TRUE(manager->Calls().empty());
  // A correct token still asks the secure desktop with 25.
  passwords.answer = 0;
  EXPECT_EQ(Service()->ImportSettingsWithToken(u"in.cfg", &token), 0);
  // A correct password does not replace the confirmation: the import passes both checks, the
  // password first and the secure desktop second.
  EXPECT_EQ(launcher.Reasons(), (std::vector<int32_t>{25}));
  EXPECT_EQ(manager->Calls(), (std::vector<SettingsManagerHost::Call>{{3, u"in.cfg"}}));
  launcher.answer_verdict = 0;
  EXPECT_EQ(Service()->ImportSettingsWithToken(u"in.cfg", &token), kCancelled);
  EXPECT_EQ(manager->Calls().size(), 1u);
  // The handler got the caller's token and the import's reason 25 on each call, including those
  // that failed.
  for (const auto& call : passwords.calls) {
    EXPECT_EQ(call.first, &token);
    EXPECT_EQ(call.second, 25);
  }
  // Without a password handler: its lookup's code, traced.
  setting.locator.Provide(authentication::IPasswordHandler::iid, nullptr);
  EXPECT_EQ(Service()->ImportSettingsWithToken(u"in.cfg", &token), R(0x80000001));
  EXPECT_EQ(setting.CountContaining("settings_control_facade:225(oru::GetInterface(GetServiceLocator(), "
                                    "passwordHandler.Ref())),(ORU_SUCCEEDED(_result)) failed: result = 0x80000001"),
            1u);
}

// Each wrong password costs a pause of 5000 ms, held under the facade's lock. Attempts made in
// parallel therefore wait in line and gain nothing over attempts made one by one.
TEST_F(SettingsControlFacadeTest, WrongPasswordsArePausedOneAfterAnother) {
  win32::ManualClock clock;
  // From here on, time moves just when the test advances the clock, so the pauses can be measured
  // exactly and cost no real time.
  win32::ScopedClockOverride over(clock);
  passwords.answer = 1;
  std::mutex ends_mutex;
  std::vector<uint64_t> ends;  // the tick count each attempt ended at
  std::vector<std::thread> attempts;
  for (int i = 0; i < 2; ++i) {
    attempts.emplace_back([&] {
      const oru::result_t rc = Service()->ImportSettingsWithToken(u"in.cfg", &token);
      EXPECT_EQ(rc, R(0x80000045));
      std::lock_guard lock(ends_mutex);
      // The end time is read inside the lock, right after the call returns, while the clock stands
      // still until the test advances it again.
      ends.push_back(win32::GetTickCount64());
    });
  }
  const auto ended = [&] {
    std::lock_guard lock(ends_mutex);
    return ends.size();
  };
  // One sleeps, the other waits for the facade's lock.
  clock.AwaitPendingWaits(1);
  clock.Advance(4999);
  // At 4999 of 5000 ms nobody may have returned; the one remaining millisecond then releases the
  // first attempt.
  EXPECT_EQ(ended(), 0u);
  clock.Advance(1);
  while (ended() < 1) std::this_thread::yield();
  // The second pause begins once the first ended.
  clock.AwaitPendingWaits(1);
  clock.Advance(5000);
  for (auto& attempt : attempts) attempt.join();
  // The first attempt ends at 5000, and the second starts its pause there and ends at 10000.
  // Pauses running side by side would give 5000 twice.
  EXPECT_EQ(ends, (std::vector<uint64_t>{5000, 10000}));
  EXPECT_TRUE(manager->Calls().empty());
  EXPECT_TRUE(launcher.Reasons().empty());
  // While the product stops there is no pause.
  setting.core.SetStopping(true);
  // This call runs on the test's own thread, where nobody would advance the clock. A pause here
  // would hang the test instead of failing it.
  EXPECT_EQ(Service()->ImportSettingsWithToken(u"in.cfg", &token), R(0x80000045));
  EXPECT_EQ(clock.PendingWaits(), 0u);
}

TEST_F(SettingsControlFacadeTest, AnExportNeverOverwritesAFileThatIsOrMayBeProtected) {
  oru::test::TempFolder folder;
  std::ofstream(folder.File("old.cfg")) << "x";
  const std::u16string existing = folder.Wide("old.cfg");
  const std::u16string fresh = folder.Wide("new.cfg");
  const struct {
    oru::result_t check;
    oru::result_t result;
    bool exported;
  } cases[] = {
      {0, R(0x80000040), false},
      {R(0x80000042), R(0x80000042), false},  // cannot tell: refused
      {1, 0, true},
  };
  for (const auto& c : cases) {
    self_defence.answer = c.check;
    // The same table runs through both export methods, which have to protect an existing file in
    // the same way.
    for (bool checked : {true, false}) {
      const size_t before = manager->Calls().size();
      const oru::result_t rc =
          checked ? Service()->ExportSettingsChecked(existing.c_str()) : Control()->ExportSettings(existing.c_str());
      EXPECT_EQ(rc, c.result) << std::hex << c.check;
      EXPECT_EQ(manager->Calls().size(), before + (c.exported ? 1 : 0));
    }
  }
  // Three answers through two methods make six questions. The count stays at six below, which
  // proves that the check was skipped there.
  EXPECT_EQ(self_defence.asked.size(), 6u);
  EXPECT_TRUE(setting.HasLine(300, Line("Can't complete export, this file is protected")));
  EXPECT_TRUE(setting.HasLine(300, Line("Can't check is file protected, rc = 0x80000042")));

  // A new file and safe mode skip the check.
  self_defence.answer = 0;
  EXPECT_EQ(Service()->ExportSettingsChecked(fresh.c_str()), 0);
  // A value other than 0 for this metric means that Windows was started in safe mode.
  win32::SetSystemMetric(win32::SM_CLEANBOOT, 1);
  EXPECT_EQ(Service()->ExportSettingsChecked(existing.c_str()), 0);
  EXPECT_EQ(self_defence.asked.size(), 6u);
  const auto calls = manager->Calls();
  ASSERT_GE(calls.size(), 2u);
  // Exports reach the settings manager as operation 5 with the path as given.
  EXPECT_EQ(calls[calls.size() - 2], (SettingsManagerHost::Call{5, fresh}));
  EXPECT_EQ(calls.back(), (SettingsManagerHost::Call{5, existing}));
  EXPECT_TRUE(launcher.Reasons().empty()) << "an export is not confirmed";

  // Without a self-defence control an existing file is not written.
  win32::SetSystemMetric(win32::SM_CLEANBOOT, 0);
  setting.locator.Provide(ISelfDefenceControl::iid, nullptr);
  // The missing control gives its lookup's code and no export. The metric was set back to 0 above,
  // as safe mode would have skipped the lookup.
  EXPECT_EQ(Service()->ExportSettingsChecked(existing.c_str()), R(0x80000001));
  EXPECT_EQ(manager->Calls().size(), calls.size());
  // A null path is refused with its own code.
  EXPECT_EQ(Service()->ExportSettingsChecked(nullptr), R(0x80000046));
}

TEST_F(SettingsControlFacadeTest, AResetSetsEveryServiceButTheSkippedOnesToItsDefaults) {
  // The localization manager is skipped without even a request for its defaults, so it leaves no
  // trace in the journal. Service b is asked for defaults, but has none and is not set.
  services.names = {u"a", u"localization_manager.LocalizationManager", u"b", u"c"};
  services.default_answers[u"b"] = kServiceHasNoDefaultConfig;
  EXPECT_EQ(Service()->ResetSettings(), 0);
  EXPECT_EQ(services.journal,
            (std::vector<std::string>{"list 0", "defaults a", "set a defaults", "defaults b", "defaults c",
                                      "set c defaults"}));
  // The first failure ends the reset, the profiles untouched.
  const struct {
    const char16_t* service;
    bool at_defaults;  // else at the store
    int32_t line;
  } failures[] = {{u"a", true, 204}, {u"c", false, 205}};
  for (const auto& f : failures) {
    services.journal.clear();
    tm_journal.clear();
    // The whole map is replaced, so a failure scripted by the previous round does not carry over,
    // while b still has no defaults.
    services.default_answers = {{u"b", kServiceHasNoDefaultConfig}};
    services.set_answers.clear();
    (f.at_defaults ? services.default_answers : services.set_answers)[f.service] = R(0x8000004B);
    EXPECT_EQ(Service()->ResetSettings(), R(0x8000004B));
    // Services are reset before profiles. An empty task manager journal shows that a failing
    // service stops the reset before the first profile is touched.
    EXPECT_TRUE(tm_journal.empty());
    // The number in the trace is the position of the failing check in the facade's source and
    // tells a failure to get defaults from a failure to set them.
    EXPECT_EQ(setting.CountContaining("settings_control_facade:" + std::to_string(f.line) + "("), 1u);
  }
  services.set_answers.clear();
  services.list_answer = R(0x8000004C);
  EXPECT_EQ(Service()->ResetSettings(), R(0x8000004C));
  EXPECT_EQ(setting.CountContaining("serviceManager->GetServiceList(ORU_IID_ANY, services)"), 1u);
  setting.locator.Provide(IServiceManager::iid, nullptr);
  EXPECT_EQ(Service()->ResetSettings(), R(0x80000001));
  EXPECT_EQ(setting.CountContaining("settings_control_facade:194("), 1u);
}

TEST_F(SettingsControlFacadeTest, AResetWalksTheProfilesButBackupsAndKeepsThePassword) {
  // Backup1 is recognised by its type "backup". It has a child so that the test can show that the
  // whole branch below it is left out as well.
  tree = {"Product", "product", "H",
          {{"Protection", "protection", "", {{"Scan", "scan", "", {}}}},
           {"Backup1", "backup", "", {{"UnderBackup", "scan", "", {}}}},
           {"Updater", "updater", "P2", {}}}};
  EXPECT_EQ(Service()->ResetSettings(), 0);
  // The walk takes a parent before its children and finishes a branch before the next one. Product
  // and Updater are written with their old passwords although their defaults came without one, and
  // the profiles without product settings show "-".
  EXPECT_EQ(tm_journal, (std::vector<std::string>{
                            "defaults Product", "set Product password H",       //
                            "defaults Protection", "set Protection password -",  //
                            "defaults Scan", "set Scan password -",              //
                            "defaults Updater", "set Updater password P2"}));
  // The profile is traced before its type is checked, so a skipped profile has this line too,
  // followed by "Profile skipped".
  EXPECT_TRUE(setting.HasLine(700, Line("bl\tResetting settings to default for profile Backup1, sType backup")));
  EXPECT_EQ(setting.CountLine(Line("Profile skipped")), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("bl\tSettings reseted to default for profile Product")));

  // The first failing profile ends the walk with its code.
  tm_journal.clear();
  set_answers["Protection"] = static_cast<oru::result_t>(0x800000C5);  // the framework's "not found"
  // The framework's 0x800000C5 reaches the caller as the product's own code 0x8000004C.
  EXPECT_EQ(Service()->ResetSettings(), R(0x8000004C));
  // The failed write is the last entry, so Protection's child Scan and its sibling Updater were
  // not reached. Product, written before it, is not rolled back.
  EXPECT_EQ(tm_journal.back(), "set Protection password -");
  EXPECT_EQ(setting.CountContaining("settings_control_facade:177("), 1u);

  // A profile without a name is refused.
  set_answers.clear();
  tree = {"Product", "product", "H", {{"", "scan", "", {}}}};
  // The nameless profile is a child here, so Product above it is handled first and the refusal
  // comes from further down the walk.
  EXPECT_EQ(Service()->ResetSettings(), R(0x80000046));
  EXPECT_EQ(setting.CountContaining("settings_control_facade:159(!profileName.empty()),(bool) failed: result = false"),
            1u);

  // "Product" that cannot be read.
  read_answer = static_cast<oru::result_t>(0x800000C5);
  EXPECT_EQ(Service()->ResetSettings(), R(0x8000004C));
  EXPECT_EQ(setting.CountContaining("settings_control_facade:210("), 1u);
}

}  // namespace
}  // namespace halcor_common
