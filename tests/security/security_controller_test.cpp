// The security controller made through the module's class dispatch, over a
// launcher double, the host's compatibility provider and a framework root
// whose task manager knows the profiles: which changes are confirmed, with
// which reason, and which pass at once.
#include "security/security_controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "belvok_host/profile_table.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/profile_structures.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "module/class_dispatch.h"
#include "oru_host/storage/compatibility_settings.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/object_impl.h"
#include "security/public/password_protection.h"
#include "security/public/secure_desktop.h"

namespace {

using belvok_host::BelvokRoot;
using halcor_common::secure_desktop::AggregatedSettingsChange;
using halcor_common::secure_desktop::ISecurityController;
using halcor_common::secure_desktop::SettingsReference;
using namespace oru_host;

// Cast to int32_t this is -1, which differs from the reasons expected in these tests (2, 33 and
// 34), so one column can hold either a reason or "not asked".
constexpr uint32_t kNoCall = 0xFFFFFFFF;

// Records each request's reason and answers as scripted.
class LauncherDouble final : public oru::UncountedObjectImpl<halcor_common::ISecureDesktopLauncher> {
 public:
  // The request is recorded before the scripted answer is given, so failing requests are recorded
  // too. Of the info text just its presence is kept, as the tests expect null.
  oru::result_t RequestSecureDesktop(int32_t reason, int32_t mode, const char16_t* info, uint32_t* verdict) override {
    std::lock_guard lock(m_mutex);
    reasons.push_back(reason);
    modes.push_back(mode);
    infos.push_back(info != nullptr);
    // Leaving the verdict alone lets a test see what the controller makes of its own initial value
    // when a launcher reports success but writes nothing.
    if (write_verdict) *verdict = answer;
    return result;
  }
  int32_t LastReason() {
    std::lock_guard lock(m_mutex);
    return reasons.empty() ? static_cast<int32_t>(kNoCall) : reasons.back();
  }

  uint32_t answer = 1;
  bool write_verdict = true;
  oru::result_t result = 0;
  std::vector<int32_t> reasons;
  std::vector<int32_t> modes;
  std::vector<bool> infos;

 protected:
  // The double is a member of the fixture, so dropping the last reference must not delete it.
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

// Profile configurations travel here as their serid and on/off word.
class SecurityControllerTest : public ::testing::Test {
 protected:
  // The controller is made last, since its creation already looks up the compatibility provider.
  // The handler set before it gives the framework's deserialise operation a tiny format of two
  // 32-bit words.
  SecurityControllerTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IMetaInfoProvider::iid, &meta);
    locator.Provide(IBelvokBridge::iid, bridge.get());
    locator.Provide(halcor_common::ISecureDesktopLauncher::iid, &launcher);
    locator.Provide(rcn_settings_compatibility::ICompatibilitySettingsProvider::iid, provider.get());
    root().SetOpHandler(BelvokRoot::Table::Object, belvok::kOpDeserializeRecord, [this](void*, const auto& args) {
      uint32_t words[2] = {};
      // args[0] is the address of the bytes, args[1] their count and args[2] the slot for the
      // object. Anything but eight bytes fails here, which is how the three bytes {1, 2, 3} of the
      // failure test produce 0x8000005C.
      if (args[1] != sizeof words) return static_cast<uintptr_t>(0x8000005C);
      std::memcpy(words, reinterpret_cast<const void*>(args[0]), sizeof words);
      auto** out = reinterpret_cast<cSerializable**>(args[2]);
      // A record is created from the serid just when the caller brought no object of its own. A
      // serid the record table cannot create ends with 0x8000005D.
      if (*out == nullptr && root().Records().Create(words[0], out) != 0) return static_cast<uintptr_t>(0x8000005D);
      // The on/off word is stored for profile configurations and for records derived from them.
      // Another record, such as cProfileInfo, deserialises successfully and its second word is
      // dropped.
      if ((*out)->IsBasedOn(cProfileConfig::eIID)) static_cast<cProfileConfig*>(*out)->enabled = words[1];
      return uintptr_t{0};
    });
    controller = Make();
  }
  // The controller goes first, while the services it works with are still alive. The handler
  // captured this fixture and is therefore removed before the members go.
  ~SecurityControllerTest() override {
    controller.reset();
    root().SetOpHandler(BelvokRoot::Table::Object, belvok::kOpDeserializeRecord, nullptr);
  }

  BelvokRoot& root() { return loaded.root; }

  // EXPECT_EQ does not end the function, so the factory is tested before use: a failed lookup
  // gives a failed expectation and a null controller instead of a crash.
  oru::objptr_t<ISecurityController> Make() {
    oru::objptr_t<oru::IObjectFactory> factory;
    EXPECT_EQ(module_entry::GetModuleObjectFactory(&locator, 0x81EFC0E8, factory.put()), 0);
    oru::objptr_t<ISecurityController> made;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(&locator, ISecurityController::iid, made.put_void()), 0);
    }
    return made;
  }

  // Config(cProfileConfig::eIID, 0) gives eight bytes, the serid followed by a zero word. Both
  // this and the handler use memcpy, so the byte order is the same on both sides.
  static std::vector<uint8_t> Config(uint32_t serid, uint32_t enabled) {
    const uint32_t words[2] = {serid, enabled};
    std::vector<uint8_t> bytes(sizeof words);
    std::memcpy(bytes.data(), words, sizeof words);
    return bytes;
  }
  static void AddProfileChange(AggregatedSettingsChange& changes, const char* name, std::vector<uint8_t> bytes) {
    halcor_common::secure_desktop::ProfileSettingsChange change;
    change.profileName = oru::string8_t(name);
    for (const uint8_t b : bytes) change.settings.push_back(b);
    changes.profiles.push_back(std::move(change));
  }
  // The holder gets its own clone of the value, so a test may pass the same `on` or `off` to
  // several changes. The clone's memory comes from the fixture's allocator, which outlives the
  // changes built inside a test.
  template <oru::SerializableStruct T>
  void AddStructure(AggregatedSettingsChange& changes, const T& value) {
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(value, &allocator);
    changes.structures.push_back(std::move(holder));
  }

  // This searches all lines since the fixture was made, in any order. In a table test a match may
  // therefore stem from an earlier case, so each expected text should be specific to its case.
  bool Traced(const std::string& text) const {
    for (const std::string& line : tracer.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The root comes first because the bridge below is built from it, and the controller last
  // because members are destroyed in reverse order.
  oru::test::LoadedBelvokRoot loaded;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeMetaInfoProvider meta;
  oru::test::FakeServiceLocator locator;
  LauncherDouble launcher;
  oru::objptr_t<CompatibilitySettingsProvider> provider = CompatibilitySettingsProvider::Create();
  oru::objptr_t<BelvokBridge> bridge =
      BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::objptr_t<ISecurityController> controller;
};

TEST_F(SecurityControllerTest, AggregatedChangesAskWithTheReasonOfWhatTheyTouch) {
  // The entry ties the structure id to the profile Web_Monitoring, and the current settings are
  // switched on. Adding `off` is thus a change from on to off and yields 34, while adding `on`
  // switches nothing off and yields 2.
  provider->AddEntry(0x5E77A001, "web", {"Web_Monitoring"});
  PlainEnabledSettings on;
  on.enabled = true;
  provider->SetCurrent(on);
  const PlainEnabledSettings off;

  const struct {
    const char* name;
    std::function<void(AggregatedSettingsChange&)> fill;
    int32_t asked;  // kNoCall: approved unasked
  } cases[] = {
      {"nothing changed", [](AggregatedSettingsChange&) {}, static_cast<int32_t>(kNoCall)},
      {"only list 2", [](AggregatedSettingsChange& c) { c.list2.emplace_back(); }, 2},
      {"only list 6", [](AggregatedSettingsChange& c) { c.list6.emplace_back(); }, 2},
      {"a record that is not a profile configuration",
       [](AggregatedSettingsChange& c) { AddProfileChange(c, "Web_Monitoring", Config(cProfileInfo::eIID, 0)); },
       static_cast<int32_t>(kNoCall)},
      {"a disabled protection component",
       [](AggregatedSettingsChange& c) { AddProfileChange(c, "Web_Monitoring", Config(cProfileConfig::eIID, 0)); }, 34},
      {"an enabled protection component",
       [](AggregatedSettingsChange& c) { AddProfileChange(c, "Web_Monitoring", Config(cProfileConfig::eIID, 1)); }, 2},
      {"a disabled profile that protects nothing",
       [](AggregatedSettingsChange& c) { AddProfileChange(c, "Updater", Config(cProfileConfig::eIID, 0)); }, 2},
      {"reasons 2 and 34",
       [&](AggregatedSettingsChange& c) {
         // The enabled Updater contributes 2 and the switched-off structure 34. The user is asked
         // once, with 34, and the trace checked below shows both the list "2,34" and the reason
         // picked from it.
         AddProfileChange(c, "Updater", Config(cProfileConfig::eIID, 1));
         AddStructure(c, off);
       },
       34},
      {"a structure switched on", [&](AggregatedSettingsChange& c) { AddStructure(c, on); }, 2},
  };
  for (const auto& c : cases) {
    // Just the reasons are cleared for each case. The modes and infos keep growing, so the two
    // loops at the end of the test cover the requests of the whole table.
    launcher.reasons.clear();
    AggregatedSettingsChange changes;
    c.fill(changes);
    // Starting from false proves that the controller writes the approval itself, also in the cases
    // where nobody is asked.
    bool approved = false;
    ASSERT_EQ(controller->IsApprovedChangeSettings(changes, &approved), 0) << c.name;
    EXPECT_TRUE(approved) << c.name;
    EXPECT_EQ(launcher.LastReason(), c.asked) << c.name;
    // However many reasons a change collects, it leads to one request at most. A second prompt for
    // the same change would fail here.
    EXPECT_EQ(launcher.reasons.size(), c.asked == static_cast<int32_t>(kNoCall) ? 0u : 1u) << c.name;
  }
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecurityController::IsApprovedChangeSettings] "
                     "secure desktop skipped for this changes"));
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::`anonymous-namespace'::GetAggregatedReason] reasons = [ 2,34 ]"));
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::`anonymous-namespace'::GetAggregatedReason] aggregated reason = 34"));
  for (const int32_t mode : launcher.modes) EXPECT_EQ(mode, 0);
  for (const bool info : launcher.infos) EXPECT_FALSE(info);
}

TEST_F(SecurityControllerTest, ThePasswordProtectionWinsAndTheVerdictDecides) {
  product::settings::ProductSettings current;
  current.passwordProtection.login = oru::string16_t(u"admin");
  provider->SetCurrent(current);
  product::settings::ProductSettings changed = current;
  // A single differing flag is enough to count as a change of the password protection.
  changed.passwordProtection.flags[12] = 1;

  AggregatedSettingsChange changes;
  // The disabled profile is in the same change to give the controller a competing reason; the
  // request still carries 33.
  AddProfileChange(changes, "Web_Monitoring", Config(cProfileConfig::eIID, 0));
  AddStructure(changes, changed);
  bool approved = false;
  ASSERT_EQ(controller->IsApprovedChangeSettings(changes, &approved), 0);
  EXPECT_EQ(launcher.LastReason(), 33);
  EXPECT_TRUE(Traced("request to change password protection"));

  // The same settings with another scope list, alone.
  product::settings::ProductSettings scoped = current;
  scoped.passwordProtection.scopes.push_back({});
  // This overload takes one structure by pointer and serid, without an aggregated change around
  // it. The 33 shows that it compares the password protection with the current settings as well.
  ASSERT_EQ(controller->IsApprovedChangeSettings(SettingsReference(&scoped, product::settings::kProductSettingsSerId), &approved), 0);
  EXPECT_EQ(launcher.LastReason(), 33);
  // Unchanged: an ordinary change.
  ASSERT_EQ(controller->IsApprovedChangeSettings(SettingsReference(&current, product::settings::kProductSettingsSerId), &approved), 0);
  EXPECT_EQ(launcher.LastReason(), 2);

  // Only a verdict of 1 approves; an unwritten one refuses.
  const struct {
    uint32_t verdict;
    bool written;
    bool expected;
  } verdicts[] = {{1, true, true}, {0, true, false}, {2, true, false}, {1, false, false}};
  for (const auto& v : verdicts) {
    launcher.answer = v.verdict;
    launcher.write_verdict = v.written;
    // The flag starts at the opposite of what is expected, so a call that left it untouched would
    // fail the check.
    approved = !v.expected;
    ASSERT_EQ(controller->IsApprovedChangeSettings(SettingsReference(&current, product::settings::kProductSettingsSerId), &approved), 0);
    EXPECT_EQ(approved, v.expected) << v.verdict << " " << v.written;
  }
}

TEST_F(SecurityControllerTest, SwitchStructuresAskAccordingToTheirProfiles) {
  using rcn_settings_compatibility::SwitchSettings;
  using rcn_settings_compatibility::TwoFlagSettings;
  // A default SwitchSettings is switched on, which is why `on` below needs no assignment and `off`
  // sets its state to 0.
  SwitchSettings current_on;
  provider->SetCurrent(current_on);
  TwoFlagSettings flags_on;
  provider->SetCurrent(flags_on);
  SwitchSettings off;
  off.state = 0;
  SwitchSettings on;
  TwoFlagSettings second_off;
  // One cleared flag of the two is enough to count as switching off: the current pair is set in
  // full and just the second flag drops to 0, which gives 34.
  second_off.second = 0;

  // Under "Protection": switching off is 34.
  provider->AddEntry(0xFF7A5642, "switch", {"Protection"});
  // Entries map a structure id to profile names. Without an entry that names a protection profile
  // the controller would have no ground for 34.
  provider->AddEntry(0xCF9370D5, "flags", {"Firewall"});
  bool approved = false;
  ASSERT_EQ(controller->IsApprovedChangeSettings(SettingsReference(&off, 0xFF7A5642), &approved), 0);
  EXPECT_EQ(launcher.LastReason(), 34);
  EXPECT_TRUE(Traced("request to disable protection profile"));
  ASSERT_EQ(controller->IsApprovedChangeSettings(SettingsReference(&second_off, 0xCF9370D5), &approved), 0);
  EXPECT_EQ(launcher.LastReason(), 34);

  // A new switch of 1: an ordinary change, and the current settings are not read.
  const size_t reads = provider->SettingsRequests().size();
  ASSERT_EQ(controller->IsApprovedChangeSettings(SettingsReference(&on, 0xFF7A5642), &approved), 0);
  EXPECT_EQ(launcher.LastReason(), 2);
  EXPECT_EQ(provider->SettingsRequests().size(), reads);

  // Switched off already: nothing is switched off.
  SwitchSettings current_off;
  current_off.state = 0;
  // This replaces the current switch set at the start. With 0 now and 0 requested there is no step
  // from on to off, so the same `off` that gave 34 above gives 2.
  provider->SetCurrent(current_off);
  ASSERT_EQ(controller->IsApprovedChangeSettings(SettingsReference(&off, 0xFF7A5642), &approved), 0);
  EXPECT_EQ(launcher.LastReason(), 2);
  // The requests for both structures of this test are checked together: the provider is called
  // with 5 whichever structure is read.
  for (const uint32_t argument : provider->Arguments()) EXPECT_EQ(argument, 5u);
}

TEST_F(SecurityControllerTest, AControlProfileSwitchedOffAsksWithTwo) {
  // "Protection" stands second in the entry's list here, while the test above has it first. The
  // position matters: the same switch-off then asks with 2 instead of 34.
  provider->AddEntry(0xFF7A5642, "switch", {"", "Protection"});
  provider->SetCurrent(rcn_settings_compatibility::SwitchSettings{});
  rcn_settings_compatibility::SwitchSettings off;
  off.state = 0;
  bool approved = false;
  ASSERT_EQ(controller->IsApprovedChangeSettings(SettingsReference(&off, 0xFF7A5642), &approved), 0);
  EXPECT_EQ(launcher.LastReason(), 2);
  // An ordinary change also asks with 2, so the reason alone would not show which branch was
  // taken. The trace line does.
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecurityController::SecurityControllerBySettings::"
                     "GetActualReason] request to disable control profile"));
}

// The cases change shared state without restoring it. The launcher keeps its failure code once
// set, and the last case removes the launcher altogether, so a new case that needs a working
// launcher belongs before those two.
TEST_F(SecurityControllerTest, FailuresAreReturnedAndTheAnswerStaysUnwritten) {
  provider->AddEntry(0xFF7A5642, "switch", {"Protection"});
  // A holder of another id where the switch structure should stand.
  provider->SetCurrent(NoEnabledSettings{}, 0xFF7A5642);
  rcn_settings_compatibility::SwitchSettings off;
  off.state = 0;

  const struct {
    const char* name;
    std::function<oru::result_t(bool*)> call;
    uint32_t result;
    std::string traced;
  } cases[] = {
      {"undeserialisable bytes",
       [&](bool* a) {
         AggregatedSettingsChange changes;
         // Three bytes cannot hold the two words the fixture's handler reads, so its 0x8000005C
         // comes back through the controller.
         AddProfileChange(changes, "Web_Monitoring", {1, 2, 3});
         return controller->IsApprovedChangeSettings(changes, a);
       },
       0x8000005C, "security_controller_impl(123)"},
      {"a holder of the wrong id",
       [&](bool* a) { return controller->IsApprovedChangeSettings(SettingsReference(&off, 0xFF7A5642), a); },
       0x8000005D, "invalid type 0x5e77a00a, expected type 0xff7a5642"},
      {"a failing launcher",
       [&](bool* a) {
         // The launcher still writes its verdict of 1 here, yet the failure wins and the verdict
         // is not used.
         launcher.result = static_cast<oru::result_t>(0x80000051);
         AggregatedSettingsChange changes;
         changes.list3.emplace_back();
         return controller->IsApprovedChangeSettings(changes, a);
       },
       0x80000051, "secure_desktop_helpers(20)"},
      {"no launcher",
       [&](bool* a) {
         locator.Provide(halcor_common::ISecureDesktopLauncher::iid, nullptr);
         AggregatedSettingsChange changes;
         changes.list3.emplace_back();
         return controller->IsApprovedChangeSettings(changes, a);
       },
       0x80000001, "secure_desktop_helpers(19)"},
  };
  for (const auto& c : cases) {
    // The flag starts as true and stays true when the call fails. Callers must therefore look at
    // the result first, since the flag alone could read as an approval.
    bool approved = true;
    EXPECT_EQ(static_cast<uint32_t>(c.call(&approved)), c.result) << c.name;
    EXPECT_TRUE(approved) << c.name << ": unwritten";
    if (!c.traced.empty()) {
      EXPECT_TRUE(Traced(c.traced)) << c.name;
    }
  }
}

// The class is still known to the module, so getting the factory succeeds and the failure comes
// when the instance is made. The caller gets the lookup's code and a null pointer.
TEST_F(SecurityControllerTest, WithoutTheCompatibilityProviderNoControllerIsMade) {
  locator.Provide(rcn_settings_compatibility::ICompatibilitySettingsProvider::iid, nullptr);
  oru::objptr_t<oru::IObjectFactory> factory;
  ASSERT_EQ(module_entry::GetModuleObjectFactory(&locator, 0x81EFC0E8, factory.put()), 0);
  oru::objptr_t<ISecurityController> made;
  EXPECT_EQ(static_cast<uint32_t>(factory->CreateInstance(&locator, ISecurityController::iid, made.put_void())),
            0x80000001u);
  EXPECT_FALSE(made);
  EXPECT_TRUE(Traced("security_controller_impl(210)"));
}

TEST_F(SecurityControllerTest, ByProfileNameControlledProfilesAskAndTasksPass) {
  // The three numbers are the profile properties from which the controller decides, together with
  // the name, whether a change is asked for, passes or is refused.
  auto add = [&](const char* name, int32_t n1, uint32_t n2, uint32_t n3) {
    belvok_host::TaskProfile profile;
    profile.name = name;
    profile.number1 = n1;
    profile.number2 = n2;
    profile.number3 = n3;
    root().Profiles().Add(profile);
  };
  // ParCtl, Product and Custom carry the same numbers, yet the first passes unasked, the second is
  // asked for and the third is refused unasked. The name therefore takes part in the decision and
  // must not be changed lightly in this table.
  add("ParCtl", -1, 0, 1);
  add("Product", -1, 0, 1);
  add("Custom", -1, 0, 1);
  add("Updater", 5, 0, 0);
  add("Scan_Objects", -1, 0, 0);
  // Scan_Objects and Task_1 differ in name and in number2. The first asks with 2, while the second
  // is refused without a question.
  add("Task_1", -1, 1, 0);

  const struct {
    const char* name;
    bool approved;
    int32_t asked;
  } cases[] = {
      {"ParCtl", true, static_cast<int32_t>(kNoCall)},
      {"Product", true, 2},
      {"Custom", false, static_cast<int32_t>(kNoCall)},
      {"Updater", true, static_cast<int32_t>(kNoCall)},
      {"Scan_Objects", true, 2},
      {"Task_1", false, static_cast<int32_t>(kNoCall)},
  };
  for (const auto& c : cases) {
    launcher.reasons.clear();
    // Starting from the opposite answer shows that the flag is written for refusals and approvals
    // alike. The launcher approves throughout, so a false in this table comes from the controller
    // itself.
    bool approved = !c.approved;
    ASSERT_EQ(controller->IsApprovedChangeSettings(oru::string8_t(c.name), &approved), 0) << c.name;
    EXPECT_EQ(approved, c.approved) << c.name;
    EXPECT_EQ(launcher.LastReason(), c.asked) << c.name;
  }
  // The intermediate values are pinned for two outcomes: Product with notControlled = 0 is asked
  // for, and Updater with notControlled = 1 passes unasked.
  EXPECT_TRUE(Traced("by profile name: profile = Product  tmp = 0  isControlled = 1  notControlled = 0"));
  EXPECT_TRUE(Traced("by profile name: profile = Updater  tmp = 1  isControlled = 1  notControlled = 1"));
  EXPECT_TRUE(Traced("checking result: approved = 0"));

  // An unknown profile: the task manager's failure, nothing asked.
  launcher.reasons.clear();
  // As with the other failures the flag keeps its starting value, so the true seen below is not an
  // approval.
  bool approved = true;
  EXPECT_EQ(static_cast<uint32_t>(controller->IsApprovedChangeSettings(oru::string8_t("Nowhere"), &approved)),
            0x8000004Cu);
  EXPECT_TRUE(approved);
  EXPECT_TRUE(launcher.reasons.empty());
  EXPECT_TRUE(Traced("security_controller_impl(366)"));
}

}  // namespace
