/*
 * Checks how application ids in HIPS settings are brought in line with the ids the host's provider
 * gives, and how damaged settings trees are mended on the way. CoordinateAppIdsWithProcmon runs
 * the whole path: MakeConsistent removes or renumbers bad nodes, RenumberHipsApplications swaps
 * ids and records old and new in a map, and the parental-control records then follow that map and
 * the repaired tree. That last step runs only if the repair changed something and didn't fail. The
 * fixture puts doubles for tracer, provider and component into a service locator and keeps two
 * trace streams apart, belvok_traces for the details of a repair and tracer for the module's own
 * lines. Fill builds the tree whose ids the expected lists refer to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "belvok_host/hips_component_objects.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "oru_host/security/hips_components.h"
#include "runtime/module_tracer.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/hips_app_ids.h"
#include "settings_upgrade/hips_settings_helpers.h"
#include "settings_upgrade/public/hips_settings.h"
#include "settings_upgrade/public/parental_control_settings.h"

namespace bl::upgrade {
namespace {

constexpr uint32_t kProtected = 0x20000000;
// Resources in a group are numbered upwards from the group's id. One trace prints such an id in
// decimal: kFiles + 1 is 0x10000001, shown as 268435457.
constexpr uint32_t kFiles = 0x10000000;
// A failure code handed to the doubles; the tests expect it back unchanged wherever the code under
// test passes a host error through.
constexpr oru::result_t kRefused = static_cast<oru::result_t>(0x80000055);

// The parent's id is copied at this moment, so a test that changes it later has to rewrite
// parentId in the children too. The pointer refers to an element inside the parent's children;
// Fill finishes each node before it gives the same parent another child.
cHipsApp* AddApp(cHipsApp& parent, int32_t id, const char16_t* name, uint32_t flags = 0) {
  cHipsApp* app = parent.children.Append();
  EXPECT_NE(app, nullptr);
  app->id = id;
  app->parentId = parent.id;
  app->flags = flags;
  EXPECT_EQ(app->name.assign_utf16(name), 0);
  return app;
}

cHipsResource* AddResource(cHipsResource& parent, uint32_t id, const char16_t* name, const char16_t* data = nullptr,
                           uint32_t flags = 0) {
  cHipsResource* resource = parent.children.Append();
  EXPECT_NE(resource, nullptr);
  resource->id = id;
  resource->parentId = parent.id;
  resource->flags = flags;
  EXPECT_EQ(resource->name.assign_utf16(name), 0);
  // Without data the resource is an empty leaf until it gets children, and MakeConsistent may
  // remove it. The cast below is valid because Create has just made an object of exactly that
  // type.
  if (data != nullptr) {
    EXPECT_EQ(resource->data.Create(cHipsResourceText::eIID), 0);
    EXPECT_EQ(static_cast<cHipsResourceText*>(resource->data.get())->text.assign_utf16(data), 0);
  }
  return resource;
}

void AddRule(cHipsSettings& settings, uint32_t app, uint32_t resource, uint32_t resource2 = 0) {
  cHipsRule* rule = settings.rules.Append();
  ASSERT_NE(rule, nullptr);
  rule->appId = app;
  rule->resourceId = resource;
  rule->resourceId2 = resource2;
}

// Groups -1 "MVAppTrusted" {a.exe 10, b.exe 11 (id kept), composite 12 of
// 10 and 11} and -2 "MVAppRestrictedLow" {d.exe 20 {e.exe 21}}; protected
// applications {a.exe, d.exe}, files {one file}; a rule per application.
void Fill(cHipsSettings& s) {
  cHipsApp* trusted = AddApp(s.applications, -1, u"MVAppTrusted");
  AddApp(*trusted, 10, u"a.exe");
  AddApp(*trusted, 11, u"b.exe", cHipsApp::kKeepId);
  // A composite refers to its parts by id, not by name, so its members have to be renumbered along
  // with the applications, and it loses its meaning when they are deleted.
  cHipsApp* composite = AddApp(*trusted, 12, u"bundle", cHipsApp::kComposite);
  composite->members.Append()->value = 10;
  composite->members.Append()->value = 11;
  cHipsApp* low = AddApp(s.applications, -2, u"MVAppRestrictedLow");
  cHipsApp* d = AddApp(*low, 20, u"d.exe");
  AddApp(*d, 21, u"e.exe");
  cHipsResource* group = AddResource(s.resources, kProtected, u"MVProtected applications");
  // The text of a protected resource is an application's name. That ties pa to a.exe and pd to
  // d.exe: when the application is deleted, its resource goes as well.
  AddResource(*group, kProtected + 1, u"pa", u"a.exe");
  AddResource(*group, kProtected + 2, u"pd", u"d.exe");
  cHipsResource* files = AddResource(s.resources, kFiles, u"files", nullptr, cHipsResource::kKeepEmpty);
  AddResource(*files, kFiles + 1, u"f1", u"c:\\x");
  AddRule(s, 10, kProtected + 1);
  AddRule(s, 20, kFiles + 1);
  AddRule(s, 12, kFiles + 1);
  // Application id 0 belongs to none of the applications added here, so this rule doesn't depend
  // on any of them. It falls only with its resource, which in turn hangs on d.exe.
  AddRule(s, 0, kProtected + 2);
  AddRule(s, 21, kFiles + 1);
}

// Lists ids in pre-order, a parent before its children, and leaves out the root itself. The
// expected lists depend on this order.
std::vector<int32_t> AppIds(cHipsSettings& s) {
  std::vector<int32_t> ids;
  // The walk calls itself, which a plain auto lambda can't do by name, hence std::function
  // captured by reference.
  std::function<void(const cHipsApp&)> walk = [&](const cHipsApp& node) {
    for (const cHipsApp& child : node.children) {
      ids.push_back(child.id);
      walk(child);
    }
  };
  walk(s.applications);
  return ids;
}

std::vector<uint32_t> ResourceIds(cHipsSettings& s) {
  std::vector<uint32_t> ids;
  std::function<void(const cHipsResource&)> walk = [&](const cHipsResource& node) {
    for (const cHipsResource& child : node.children) {
      ids.push_back(child.id);
      walk(child);
    }
  };
  walk(s.resources);
  return ids;
}

std::vector<uint32_t> RuleApps(const cHipsSettings& s) {
  std::vector<uint32_t> apps;
  for (const cHipsRule& rule : s.rules) apps.push_back(rule.appId);
  return apps;
}

std::vector<uint32_t> RuleResources(const cHipsSettings& s) {
  std::vector<uint32_t> resources;
  for (const cHipsRule& rule : s.rules) resources.push_back(rule.resourceId);
  return resources;
}

class HipsSettingsRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      // Keeps just the lines of this one level, which carry the details of a repair; lines of
      // other levels are dropped before any check sees them.
      if (level == 400) belvok_traces.emplace_back(line);
    });
    // The tracer is reachable in two ways, through the module's holder and through the locator,
    // and both have to lead to the same object for the line checks to see everything.
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IAppIdProvider::iid, provider.get());
    locator.Provide(IHipsComponent::iid, component.get());
    belvok_host::InstallHipsComponentObjects(loaded.root, component.get());
    ASSERT_EQ(product.sName.assign_utf16(u"Product"), 0);
  }
  // The holder outlives the fixture, while the tracer is a member of it. Without the reset the
  // holder would refer to a destroyed object in the next test.
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  // The profile is owned by the product through the slot's holder; the returned pointer is only
  // borrowed. A serid of 0 leaves the profile without settings, which one test uses on purpose.
  cProfileEx* AddProfile(const char16_t* name, uint32_t serid) {
    cProfileExPtr* slot = product.m_children.m_items.AppendEmpty();
    EXPECT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* profile = static_cast<cProfileEx*>(slot->holder.get());
    EXPECT_EQ(profile->sName.assign_utf16(name), 0);
    if (serid != 0) {
      EXPECT_EQ(profile->m_cfg.settings.Create(serid), 0);
    }
    return profile;
  }
  cHipsSettings& AddHips() {
    return *static_cast<cHipsSettings*>(AddProfile(u"hips", cHipsSettings::eIID)->m_cfg.settings.get());
  }
  cParCtlSettings& AddParCtl() {
    return *static_cast<cParCtlSettings*>(AddProfile(u"ParCtl", cParCtlSettings::eIID)->m_cfg.settings.get());
  }
  static cParCtlUserSettings& AddUser(cParCtlSettings& settings, const char16_t* name,
                                      const std::vector<std::pair<uint64_t, const char16_t*>>& records) {
    cUserSettingsItem* item = settings.users.Append();
    EXPECT_EQ(item->userName.assign_utf16(name), 0);
    EXPECT_EQ(item->userSettings.Create(cParCtlUserSettings::eIID), 0);
    auto& user = *static_cast<cParCtlUserSettings*>(item->userSettings.get());
    for (const auto& [id, app] : records) {
      cAppRestriction* record = user.applications.applications.Append();
      record->appId = id;
      EXPECT_EQ(record->name.assign_utf16(app), 0);
      // The same value goes into every record so that a test can see it survive when the record's
      // id is rewritten.
      record->value = 7;
    }
    return user;
  }
  // The user is an index in the order of the AddUser calls.
  static std::vector<uint64_t> RecordIds(const cParCtlSettings& settings, uint32_t user) {
    std::vector<uint64_t> ids;
    const auto& settings_of = *static_cast<const cParCtlUserSettings*>(settings.users[user].userSettings.get());
    for (const cAppRestriction& record : settings_of.applications.applications) ids.push_back(record.appId);
    return ids;
  }
  // Answers with the very ids Fill assigned, so no renumbering is due. b.exe and bundle are left
  // out because an application flagged kKeepId and a composite are not asked about.
  void CurrentIds() {
    provider->SetAppId(u"a.exe", 10);
    provider->SetAppId(u"d.exe", 20);
    provider->SetAppId(u"e.exe", 21);
  }
  bool Belvok(const std::string& line) const {
    return std::find(belvok_traces.begin(), belvok_traces.end(), line) != belvok_traces.end();
  }
  bool Module(const std::string& line) const {
    // One local copy supplies both iterators of the search, so they belong to the same vector.
    const std::vector<std::string> texts = tracer.Texts();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
  }
  bool ModuleStartsWith(const std::string& prefix) const {
    for (const std::string& text : tracer.Texts()) {
      // Searching backwards from position 0 can match only at the start of the text, so this is a
      // prefix test.
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::test::MemoryTracer tracer{1000};
  oru::objptr_t<oru_host::AppIdProviderHost> provider = oru_host::AppIdProviderHost::Create();
  oru::objptr_t<oru_host::HipsComponentHost> component = oru_host::HipsComponentHost::Create();
  std::vector<std::string> belvok_traces;
  // Declared last, so it is destroyed first, and the settings objects it owns are released while
  // the loaded root still exists.
  cProfileEx product;
};

TEST_F(HipsSettingsRepairTest, CurrentIdsChangeNothing) {
  cHipsSettings& hips = AddHips();
  Fill(hips);
  cParCtlSettings& parctl = AddParCtl();
  AddUser(parctl, u"kid", {{10, u"a.exe"}, {99, u"gone.exe"}});
  CurrentIds();
  CoordinateAppIdsWithProcmon(product);
  EXPECT_TRUE(Module("bl\tCoordinate app IDs with procmon"));
  EXPECT_TRUE(Module("bl\tHips settings repair didn't find any problems"));
  EXPECT_FALSE(Module("bl\tCoordinate hips app IDs with parental control"));
  // Preparation belongs to an actual renumbering. The check finds each id equal to the provider's
  // answer and ends before that, so the component isn't called either.
  EXPECT_EQ(provider->PrepareCount(), 0u);
  EXPECT_TRUE(component->SettingsCalls().empty());
  EXPECT_EQ(AppIds(hips), (std::vector<int32_t>{-1, 10, 11, 12, -2, 20, 21}));
  EXPECT_EQ(RuleApps(hips), (std::vector<uint32_t>{10, 20, 12, 0, 21}));
  // Record 99 matches no application and still stays, because parental control is not touched when
  // the HIPS settings needed no repair.
  EXPECT_EQ(RecordIds(parctl, 0), (std::vector<uint64_t>{10, 99}));
  // Only ordinary applications are asked, in pre-order.
  EXPECT_EQ(provider->AskedNames(), (std::vector<std::u16string>{u"a.exe", u"d.exe", u"e.exe"}));
}

TEST_F(HipsSettingsRepairTest, RenumbersOrdinaryApplicationsAndTellsTheComponent) {
  cHipsSettings hips;
  Fill(hips);
  provider->SetAppId(u"a.exe", 100);
  provider->SetAppId(u"d.exe", 200);
  provider->SetAppId(u"e.exe", 201);
  HipsIdMap ids;
  ASSERT_EQ(RenumberHipsApplications(&locator, hips, ids), 0);
  EXPECT_EQ(provider->PrepareCount(), 1u);
  // The first difference ends the check; the walk then asks every ordinary one.
  EXPECT_EQ(provider->AskedNames(), (std::vector<std::u16string>{u"a.exe", u"a.exe", u"d.exe", u"e.exe"}));
  // Only ordinary applications change: 10 becomes 100, 20 becomes 200 and 21 becomes 201. Group
  // ids, b.exe with its fixed id 11 and the composite 12 stay, and the map holds just the pairs
  // that changed.
  EXPECT_EQ(AppIds(hips), (std::vector<int32_t>{-1, 100, 11, 12, -2, 200, 201}));
  EXPECT_EQ(ids, (HipsIdMap{{10, 100}, {20, 200}, {21, 201}}));
  const cHipsApp& composite = hips.applications.children[0].children[2];
  ASSERT_EQ(composite.members.size(), 2u);
  // Members are translated through the same map. 10 turns into 100, while 11 has no entry and
  // remains; the rules below follow the same way, with 12 and 0 left alone.
  EXPECT_EQ(composite.members[0].value, 100u);
  EXPECT_EQ(composite.members[1].value, 11u);
  EXPECT_EQ(RuleApps(hips), (std::vector<uint32_t>{100, 200, 12, 0, 201}));
  const auto calls = component->SettingsCalls();
  // The component is told once for the whole renumbering, not once per application. Stopping here
  // on another count keeps the index below within range.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].a0, 0u);
  EXPECT_EQ(calls[0].a1, 0x17u);
  EXPECT_EQ(calls[0].text, "{22ca9742-e64b-405d-b001-77c123f7722e}");
  EXPECT_EQ(calls[0].a3, -1);
  EXPECT_EQ(calls[0].a4, 1u);
  EXPECT_EQ(calls[0].a5, 0x100u);
  EXPECT_TRUE(calls[0].out_given);
  // The object obtained from the component for this call has to be given back, or this count stays
  // above zero.
  EXPECT_EQ(component->OpenObjects(), 0u);
}

TEST_F(HipsSettingsRepairTest, HostFailuresAreTracedAndLeaveParentalControlAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    oru::result_t code;
  };
  // The provider's and the component's refusals come back as they are, and a missing provider
  // gives eNoInterface. The last row differs: the component answers 0x800000C2, and the repair
  // reports 0x8000006B in its place.
  const std::vector<Case> cases = {
      {"GetAppId fails", [this] { provider->FailAppId(u"d.exe", kRefused); }, kRefused},
      {"no provider", [this] { locator.Provide(IAppIdProvider::iid, nullptr); },
       oru::eNoInterface},
      {"preparation fails", [this] { provider->FailPrepare(kRefused); }, kRefused},
      {"no object", [this] { component->RefuseObjects(kRefused); }, kRefused},
      {"the call fails", [this] { component->AnswerSettingsCalls(0x800000C2); },
       static_cast<oru::result_t>(0x8000006B)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracer.ClearRecords();
    // Failures set on a double stay with it, so each case gets new ones. They must also be
    // registered again, or the locator and the loaded root would go on using those of the case
    // before.
    provider = oru_host::AppIdProviderHost::Create();
    component = oru_host::HipsComponentHost::Create();
    locator.Provide(IAppIdProvider::iid, provider.get());
    locator.Provide(IHipsComponent::iid, component.get());
    belvok_host::InstallHipsComponentObjects(loaded.root, component.get());
    provider->SetAppId(u"a.exe", 100);
    provider->SetAppId(u"d.exe", 200);
    provider->SetAppId(u"e.exe", 201);
    // Runs after the default answers are set, so a failure arranged for d.exe is not overwritten
    // by them. The lambdas capture the fixture and not the doubles, so they reach the objects made
    // for this case.
    c.arrange();
    cHipsSettings hips;
    Fill(hips);
    cParCtlSettings parctl;
    AddUser(parctl, u"kid", {{10, u"a.exe"}, {99, u"gone.exe"}});
    RepairHipsSettings(hips, &parctl);
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08x", static_cast<uint32_t>(c.code));
    EXPECT_TRUE(Module(std::string("bl\tFailed to repair Hips settings, ") + code));
    EXPECT_FALSE(Module("bl\tCoordinate hips app IDs with parental control"));
    // Nothing has changed here, not even the record whose application is gone: after a failure the
    // parental-control step is left out entirely.
    EXPECT_EQ(RecordIds(parctl, 0), (std::vector<uint64_t>{10, 99}));
  }
  // Applications renumbered before a failure keep their new ids.
  provider->FailAppId(u"d.exe", kRefused);
  cHipsSettings hips;
  Fill(hips);
  HipsIdMap ids;
  // The provider still has the answers of the last case. a.exe is renumbered first, then d.exe
  // fails and the walk stops, so e.exe, which comes after it, keeps 21 although an answer for it
  // was ready.
  EXPECT_EQ(RenumberHipsApplications(&locator, hips, ids), kRefused);
  EXPECT_EQ(AppIds(hips), (std::vector<int32_t>{-1, 100, 11, 12, -2, 20, 21}));
}

TEST_F(HipsSettingsRepairTest, CustomizerTakesTheHipsSettings) {
  cHipsSettings& hips = AddHips();
  // No customizer is registered yet, so the lookup fails. This must leave a trace of the failed
  // check and nothing worse, and the call returns normally.
  CustomizeHipsSettings(product);
  bool failed_check = false;
  for (const oru::test::MemoryTracer::Line& line : tracer.Lines()) {
    const std::string& text = line.text;
    // The line is matched by parts, as it also holds text that isn't fixed here. The quoted
    // expression is the source text of the check, so rewording that statement breaks this test.
    failed_check = failed_check ||
                   (line.level == 300 && text.find("settings_utils") != std::string::npos &&
                    text.find("oru::GetInterface(bv_oru::GetSL(), hipsSettingsCustomizer.Ref())") != std::string::npos &&
                    text.find("result = ") != std::string::npos);
  }
  EXPECT_TRUE(failed_check);

  const auto customizer = oru_host::HipsSettingsCustomizerHost::Create();
  customizer->Refuse(kRefused);  // its answer is not looked at
  locator.Provide(IHipsSettingsCustomizer::iid, customizer.get());
  CustomizeHipsSettings(product);
  EXPECT_EQ(customizer->Customized(), (std::vector<uint32_t>{cHipsSettings::eIID}));
  // The address is compared: the customizer gets the settings held by the product itself and not a
  // copy, so what it changes takes effect there.
  EXPECT_EQ(customizer->LastSettings(), &hips);
  // A product without "hips" settings hands over none.
  cProfileEx bare;
  ASSERT_EQ(bare.sName.assign_utf16(u"Product"), 0);
  CustomizeHipsSettings(bare);
  // The record adds up over both calls; the trailing 0 stands for the call that came without
  // settings.
  EXPECT_EQ(customizer->Customized(), (std::vector<uint32_t>{cHipsSettings::eIID, 0}));
}

TEST_F(HipsSettingsRepairTest, ConsistencyRepairs) {
  // The id lists are compared whole and in pre-order, but a trace only has to be present, so
  // further lines don't fail a case. The flag is the return value of MakeConsistent and says
  // whether anything was altered.
  struct Case {
    const char* name;
    std::function<void(cHipsSettings&)> arrange;
    bool changed;
    std::vector<int32_t> apps;
    std::vector<uint32_t> resources;
    std::vector<uint32_t> rule_apps;
    std::vector<std::string> traces;
    std::function<void(cHipsSettings&)> check;
  };
  const std::vector<uint32_t> all_resources = {kProtected, kProtected + 1, kProtected + 2, kFiles, kFiles + 1};
  // Deletions spread until nothing refers to a missing node. With a wrong parent, d.exe (20) goes
  // together with e.exe below it, then the protected resource naming d.exe, then the rules of 20
  // and 21 and the rule on that resource, which leaves 10 and 12. When a.exe and b.exe share id
  // 10, neither can be told from the other, so both go, and the composite 12, left without
  // members, goes too.
  const std::vector<Case> cases = {
      {"consistent", [](cHipsSettings&) {}, false, {-1, 10, 11, 12, -2, 20, 21}, all_resources,
       {10, 20, 12, 0, 21}, {}, nullptr},
      {"wrong parent",
       [](cHipsSettings& s) { s.applications.children[1].children[0].parentId = 77; },
       true,
       {-1, 10, 11, 12, -2},
       {kProtected, kProtected + 1, kFiles, kFiles + 1},
       {10, 12},
       {"bl\tMakeChildAppConsistent: wrong parent refrence (d.exe), delete all brunch of app (00000014)",
        "bl\tMakeAppConsistent: delete app (00000014)"},
       [](cHipsSettings& s) {
         // Its protected resource goes, and with it the rule on that resource.
         const cHipsResource& group = s.resources.children[0];
         // On failure this leaves only the lambda, so the child isn't indexed, while the outer
         // loop goes on with the next case.
         ASSERT_EQ(group.children.size(), 1u);
         EXPECT_EQ(TextOf(group.children[0].name), u"pa");
       }},
      {"two applications with one id",
       [](cHipsSettings& s) { s.applications.children[0].children[1].id = 10; },
       true,
       {-1, -2, 20, 21},
       {kProtected, kProtected + 2, kFiles, kFiles + 1},
       {20, 0, 21},
       {"bl\tMakeConsistent: duplicate application (b.exe)(id = 0000000A, flags = 00010000), need delete",
        "bl\tMakeAppConsistent: delete app (0000000A)"},
       nullptr},
      {"DefaultGr 2 is kept", [](cHipsSettings& s) { s.DefaultGr = 2; }, false,
       {-1, 10, 11, 12, -2, 20, 21}, all_resources, {10, 20, 12, 0, 21}, {},
       [](cHipsSettings& s) { EXPECT_EQ(s.DefaultGr, 2); }},
      {"DefaultGr names an application", [](cHipsSettings& s) { s.DefaultGr = 20; }, true,
       {-1, 10, 11, 12, -2, 20, 21}, all_resources, {10, 20, 12, 0, 21},
       {"bl\tMakeConsistent: Resetting DefaultGr due to it has a wrong value (20)"},
       [](cHipsSettings& s) { EXPECT_EQ(s.DefaultGr, 1); }},
      {"the DefaultGr group is deleted",
       [](cHipsSettings& s) {
         // Both fields name the group that is about to fall. Its parentId of 5 doesn't match the
         // root, so it is deleted with 10, 11 and 12, and both fields pass to -2, the group that
         // is left.
         s.DefaultGr = -1;
         s.secondGroup = -1;
         s.applications.children[0].parentId = 5;
       },
       true,
       {-2, 20, 21},
       {kProtected, kProtected + 2, kFiles, kFiles + 1},
       {20, 0, 21},
       {"bl\tMakeAppConsistent: delete app (FFFFFFFF)"},
       [](cHipsSettings& s) {
         EXPECT_EQ(s.DefaultGr, -2);
         EXPECT_EQ(s.secondGroup, -2);
       }},
      {"a duplicate resource id in a valid rule",
       [](cHipsSettings& s) { AddResource(s.resources.children[1], kFiles + 1, u"f1 again", u"c:\\y"); },
       true,
       {-1, 10, 11, 12, -2, 20, 21},
       {kProtected, kProtected + 1, kProtected + 2, kFiles},
       {10, 0},
       {"bl\tMakeResConsistent: delete resource: (268435457)"},
       [](cHipsSettings& s) { EXPECT_EQ(RuleResources(s), (std::vector<uint32_t>{kProtected + 1, kProtected + 2})); }},
      {"an unused duplicate resource id",
       [](cHipsSettings& s) {
         // No rule uses this doubled id, so the clash can be solved without loss: the second
         // resource is renumbered to kFiles + 6 and its child's parentId follows. In the case
         // before, rules did refer to the doubled id, and since their target was unclear both
         // resources and those rules were removed.
         AddResource(s.resources.children[1], kFiles + 5, u"five", u"c:\\5");
         // Has no data, but the child added next keeps it from being an empty leaf, so the case
         // tests the renumbering alone.
         cHipsResource* again = AddResource(s.resources, kFiles + 5, u"five again", nullptr);
         AddResource(*again, 0x30000001, u"below", u"c:\\b");
       },
       true,
       {-1, 10, 11, 12, -2, 20, 21},
       {kProtected, kProtected + 1, kProtected + 2, kFiles, kFiles + 1, kFiles + 5, kFiles + 6, 0x30000001},
       {10, 20, 12, 0, 21},
       {},
       [](cHipsSettings& s) { EXPECT_EQ(s.resources.children[2].children[0].parentId, kFiles + 6); }},
      {"empty leaves",
       [](cHipsSettings& s) {
         // Four leaves without data, of which only junk is removed. MVIPRanges and zero stay
         // although they lack kKeepEmpty, so the flag isn't the only thing that spares an empty
         // leaf.
         AddResource(s.resources, 0x30000000, u"MVIPRanges");
         AddResource(s.resources, 0x30000002, u"kept", nullptr, cHipsResource::kKeepEmpty);
         AddResource(s.resources, 0, u"zero");
         AddResource(s.resources, 0x30000003, u"junk");
       },
       true,
       {-1, 10, 11, 12, -2, 20, 21},
       {kProtected, kProtected + 1, kProtected + 2, kFiles, kFiles + 1, 0x30000000, 0x30000002, 0},
       {10, 20, 12, 0, 21},
       {"bl\tMakeChildResourceConsistent: remove 'junk'"},
       nullptr},
      {"a misnumbered group of protected applications",
       [](cHipsSettings& s) {
         // Bears the name of the protected applications group under another id. It is deleted with
         // its child, while the group numbered kProtected stays, so the name alone is not enough.
         cHipsResource* other = AddResource(s.resources, 5, u"MVProtected applications");
         AddResource(*other, 6, u"inside", u"x");
       },
       true,
       {-1, 10, 11, 12, -2, 20, 21},
       all_resources,
       {10, 20, 12, 0, 21},
       {"bl\tMakeResConsistent: delete resource: MVProtected applications (5)"},
       nullptr},
      {"an id the root holds too",
       [](cHipsSettings& s) {
         s.applications.id = 30;
         // The groups were added while the root had its former id. Without this line they would
         // count as having a wrong parent and be deleted, which would hide what the case is about.
         for (cHipsApp& child : s.applications.children) child.parentId = 30;
         // Both applications clash with each other and with the root. They are deleted, but the
         // root holding the same id, 30 or 0x1E, must not be, or the whole tree would go with it.
         AddApp(s.applications, 30, u"x.exe");
         AddApp(s.applications, 30, u"y.exe");
       },
       true,
       {-1, 10, 11, 12, -2, 20, 21},
       all_resources,
       {10, 20, 12, 0, 21},
       {"bl\tMakeAppConsistent: delete app (0000001E)", "bl\tMakeConsistent: application (0000001E) is the root, kept"},
       [](cHipsSettings& s) { EXPECT_EQ(s.applications.id, 30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a line from an earlier case, such as the deletion of an application, could
    // satisfy a later one.
    belvok_traces.clear();
    cHipsSettings hips;
    Fill(hips);
    c.arrange(hips);
    EXPECT_EQ(MakeConsistent(hips), c.changed);
    EXPECT_EQ(AppIds(hips), c.apps);
    EXPECT_EQ(ResourceIds(hips), c.resources);
    EXPECT_EQ(RuleApps(hips), c.rule_apps);
    for (const std::string& line : c.traces) EXPECT_TRUE(Belvok(line)) << line;
    if (c.check) c.check(hips);
    // The back links name each node's holder.
    for (const cHipsApp& child : hips.applications.children) EXPECT_EQ(child.parentNode, &hips.applications);
  }
}

TEST_F(HipsSettingsRepairTest, CraftedTreesStayBounded) {
  cHipsSettings hips;
  cHipsApp* node = &hips.applications;
  // Builds a chain, each node the only child of the one before, with matching ids and parents.
  // Depth is then the only thing unusual about it, and a walk without a limit would recurse a
  // thousand levels.
  for (int32_t i = 1; i <= 1000; ++i) node = AddApp(*node, i, u"deep.exe");
  cHipsResource* resource = &hips.resources;
  for (uint32_t i = 1; i <= 1000; ++i) resource = AddResource(*resource, i, u"deep");
  // Both ends of the rule exist in the trees but lie too deep to be reached, so the rule counts as
  // pointing at nothing and is removed.
  AddRule(hips, 999, 999);
  // Deep nodes are out of reach: they are neither seen nor kept rules alive.
  EXPECT_TRUE(MakeConsistent(hips));
  EXPECT_TRUE(hips.rules.empty());
  EXPECT_EQ(FindHipsApp(hips, 999), nullptr);
  // Depth 10 is still within reach, so the limit lies somewhere between there and 999 and doesn't
  // cut off ordinary nesting.
  EXPECT_NE(FindHipsApp(hips, 10), nullptr);
}

TEST_F(HipsSettingsRepairTest, ParentalControlFollowsTheRepair) {
  cHipsSettings& hips = AddHips();
  Fill(hips);
  hips.applications.children[1].children[0].parentId = 77;  // d.exe goes
  cParCtlSettings& parctl = AddParCtl();
  // The two users whose names start with a dot serve as a contrast: they hold the same ids 10 and
  // 20 as kid, yet their records come through unchanged.
  AddUser(parctl, u".DEFAULT", {{10, u"a.exe"}, {20, u"d.exe"}});
  AddUser(parctl, u"kid",
          {{10, u"a.exe"}, {11, u"b.exe"}, {12, u"bundle"}, {20, u"d.exe"}, {99, u"gone.exe"}, {0, u"root"}});
  AddUser(parctl, u".hidden", {{20, u"d.exe"}});
  // Ids for d.exe and e.exe are on offer too, but both are deleted by the consistency repair
  // before the renumbering starts. This is why record 20 is reported as not found and isn't moved
  // to 200.
  provider->SetAppId(u"a.exe", 100);
  provider->SetAppId(u"d.exe", 200);
  provider->SetAppId(u"e.exe", 201);
  CoordinateAppIdsWithProcmon(product);
  EXPECT_TRUE(Module("bl\tUpdating ParCtl settings after Hips settings repair"));
  EXPECT_TRUE(Module("bl\tCoordinate hips app IDs with parental control"));
  EXPECT_TRUE(Module("bl\tFixing app (name: a.exe) id 10->100"));
  EXPECT_TRUE(Module("bl\tNot found entry for app id: 20, name: d.exe"));
  EXPECT_TRUE(Module("bl\tNot found entry for app id: 99, name: gone.exe"));
  EXPECT_TRUE(Module("bl\tNot found entry for app id: 0, name: root"));  // the tree's root is no application
  EXPECT_TRUE(Module("bl\tCoordinate hips appids with parental control OK"));
  EXPECT_TRUE(Module("bl\tCoordinate Hips app IDs with procmon done."));
  EXPECT_EQ(RecordIds(parctl, 0), (std::vector<uint64_t>{10, 20}));
  // For kid, 10 becomes 100 through the map, while 11 and 12 have no entry but still exist in the
  // tree and stay. The records 20, 99 and 0 match no application and are removed, and the order of
  // the rest is kept.
  EXPECT_EQ(RecordIds(parctl, 1), (std::vector<uint64_t>{100, 11, 12}));
  EXPECT_EQ(RecordIds(parctl, 2), (std::vector<uint64_t>{20}));
  const auto& kid = *static_cast<const cParCtlUserSettings*>(parctl.users[1].userSettings.get());
  EXPECT_EQ(TextOf(kid.applications.applications[0].name), u"a.exe");
  // Only the id of the record is rewritten; its name and the value set by AddUser stay with it.
  EXPECT_EQ(kid.applications.applications[0].value, 7u);

  // Without parental-control settings only the first line is written.
  tracer.ClearRecords();
  CoordinateHipsAppIdsWithParentalControl({}, nullptr, hips);
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{"bl\tCoordinate hips app IDs with parental control"}));
}

TEST_F(HipsSettingsRepairTest, NoHipsSettingsEndTheStepQuietly) {
  // The profile exists but holds no settings, which is a different state from having no such
  // profile at all.
  AddProfile(u"hips", 0);
  CoordinateAppIdsWithProcmon(product);
  EXPECT_TRUE(Module("bl\tCoordinate app IDs with procmon"));
  // Tests the prefix so that any closing line of a repair is ruled out, whether it reports no
  // problems or something else.
  EXPECT_FALSE(ModuleStartsWith("bl\tHips settings repair"));
  EXPECT_TRUE(provider->AskedNames().empty());
}

}  // namespace
}  // namespace bl::upgrade
