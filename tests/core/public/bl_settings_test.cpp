#include "core/public/bl_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/public/bl_notify_settings.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"
#include "runtime/serializable.h"

namespace {

using belvok_host::BelvokRoot;
using oru::result_t;
using Table = BelvokRoot::Table;

constexpr result_t kNotExact = oru::MakeResult(0x800000C0);

std::u16string Text(const cStringObj& s) { return s.data == nullptr ? u"" : std::u16string(s.data, s.length); }
std::vector<uint32_t> Flags(const cBLNotifySettingsSet& set) {
  return std::vector<uint32_t>(std::begin(set.flags), std::end(set.flags));
}

class BlSettingsTest : public ::testing::Test {
 protected:
  BlSettingsTest() { bv_oru::SetBelvokRoot(root.Object()); }
  ~BlSettingsTest() override { bv_oru::SetBelvokRoot(nullptr); }

  std::vector<BelvokRoot::Call> ObjectCalls() const { return root.Calls(Table::Object); }

  BelvokRoot root;
};

// ---- Ids, bases and sizes -------------------------------------------------

TEST_F(BlSettingsTest, EveryClassAnswersItsIdItsBasesAndItsSize) {
  struct Case {
    const char* name;
    const cSerializable* object;
    uint32_t serid;
    uint32_t size;
    std::vector<uint32_t> based_on;
  };
  cPolicySettings policy;
  cTaskSettings task;
  cProxySettings proxy;
  cPrincipalAllowedAreas principal;
  cPasswordProtectionSettings password;
  cDndSettings dnd;
  cBLNotifySettings notify;
  cBLNotifySettingsRecord record;
  cBLNotifySettingsSet set;
  cBLNotifySettingsPerId per_id;
  cBLNotifySettingsPerSeverity per_severity;
  cBLNotifySettingsPerComponent per_component;
  cBLNotifySettingsCommon common;
  cBLReportSettings report;
  cBLBaseSettings base;
  cBLSettings settings;
  const Case cases[] = {
      {"cPolicySettings", &policy, 0x600, sizeof(cPolicySettings), {0x600}},
      {"cTaskSettings", &task, 0x200, sizeof(cTaskSettings), {0x200, 0x600}},
      {"cProxySettings", &proxy, 0x5DC60100, sizeof(cProxySettings), {0x5DC60100}},
      {"cPrincipalAllowedAreas", &principal, 0x224D00, sizeof(cPrincipalAllowedAreas), {0x224D00}},
      {"cPasswordProtectionSettings", &password, 0x224E00, sizeof(cPasswordProtectionSettings), {0x224E00}},
      {"cDndSettings", &dnd, 0x22B700, sizeof(cDndSettings), {0x22B700}},
      {"cBLNotifySettings", &notify, 0x228600, sizeof(cBLNotifySettings), {0x228600}},
      {"cBLNotifySettingsRecord", &record, 0x228700, sizeof(cBLNotifySettingsRecord), {0x228700}},
      {"cBLNotifySettingsSet", &set, 0x225300, sizeof(cBLNotifySettingsSet), {0x225300}},
      {"cBLNotifySettingsPerId", &per_id, 0x225200, sizeof(cBLNotifySettingsPerId), {0x225200}},
      {"cBLNotifySettingsPerSeverity", &per_severity, 0x225100, sizeof(cBLNotifySettingsPerSeverity), {0x225100}},
      {"cBLNotifySettingsPerComponent", &per_component, 0x225000, sizeof(cBLNotifySettingsPerComponent),
       {0x225000}},
      {"cBLNotifySettingsCommon", &common, 0x224F00, sizeof(cBLNotifySettingsCommon), {0x224F00}},
      {"cBLReportSettings", &report, 0x229200, sizeof(cBLReportSettings), {0x229200, 0x600}},
      {"cBLBaseSettings", &base, 0x220400, sizeof(cBLBaseSettings), {0x220400, 0x200, 0x600}},
      {"cBLSettings", &settings, 0x220100, sizeof(cBLSettings), {0x220100, 0x220400, 0x200, 0x600}},
  };
  const uint32_t every_id[] = {0x600,    0x200,    0x5DC60100, 0x224D00, 0x224E00, 0x22B700, 0x228600, 0x228700,
                               0x225300, 0x225200, 0x225100,   0x225000, 0x224F00, 0x229200, 0x220400, 0x220100, 0};
  for (const Case& c : cases) {
    EXPECT_EQ(c.object->GetSerId(), c.serid) << c.name;
    EXPECT_EQ(c.object->GetSize(), c.size) << c.name;
    EXPECT_EQ(c.object->version, 1u) << c.name;
    EXPECT_TRUE(c.object->IsBasedOn(0xFFFFFFFF)) << c.name;
    for (const uint32_t id : every_id) {
      const bool expected = std::find(c.based_on.begin(), c.based_on.end(), id) != c.based_on.end();
      EXPECT_EQ(c.object->IsBasedOn(id), expected) << c.name << " on " << std::hex << id;
    }
  }
}

TEST_F(BlSettingsTest, NotifyRecordsCopyWithTheirChildren) {
  cBLNotifySettings source;
  cBLNotifySettingsRecord* record = source.ids.Append();
  ASSERT_NE(record, nullptr);
  record->number = 0x964;
  record->group = 3;
  record->tray = 1;
  record->sound = 0;
  cBLNotifySettingsRecord* child = record->children.Append();
  ASSERT_NE(child, nullptr);
  child->number = 0xD7;
  child->group = 4;
  child->sound = 1;
  cBLNotifySettings copy;
  ASSERT_EQ(copy.Assign(&source, true, false), oru::sOk);
  ASSERT_EQ(copy.ids.size(), 1u);
  EXPECT_EQ(copy.ids[0].number, 0x964u);
  EXPECT_EQ(copy.ids[0].group, 3u);
  EXPECT_EQ(copy.ids[0].tray, 1u);
  ASSERT_EQ(copy.ids[0].children.size(), 1u);
  EXPECT_EQ(copy.ids[0].children[0].number, 0xD7u);
  EXPECT_EQ(copy.ids[0].children[0].sound, 1u);
  EXPECT_NE(copy.ids[0].children.data, source.ids[0].children.data) << "a copy of its own";
}

TEST_F(BlSettingsTest, BlSettingsIsBasedOnItsChainOnly) {
  const cBLSettings settings;
  for (const uint32_t id : {0x220100u, 0x220400u, 0x200u, 0x600u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(settings.IsBasedOn(id)) << std::hex << id;
  }
  EXPECT_FALSE(settings.IsBasedOn(0x229200));
}

// ---- Defaults ------------------------------------------------------------

TEST_F(BlSettingsTest, FreshStructuresHoldTheirDefaults) {
  const cTaskSettings task;
  EXPECT_FALSE(task.settings);
  EXPECT_EQ(task.word11, 1u);
  for (const uint32_t word : task.policy1) EXPECT_EQ(word, 0u);

  const cProxySettings proxy;
  EXPECT_EQ(proxy.useProxy, 1u);
  EXPECT_EQ(proxy.useSystemProxySettings, 1u);
  EXPECT_EQ(proxy.bypassLocalAddresses, 1u);
  EXPECT_EQ(proxy.port, 80u);
  EXPECT_EQ(proxy.useCredentials, 0u);
  EXPECT_EQ(proxy.host.data, nullptr);

  const cPasswordProtectionSettings password;
  EXPECT_EQ(password.protectedAreas, 0x8000D10Fu);
  EXPECT_TRUE(password.principals.empty());

  const cBLBaseSettings base;
  const uint32_t first[] = {base.word12, base.word13, base.word14, base.word15, base.word16, base.word17,
                            base.word18, base.word19, base.word20, base.word21, base.word22, base.word23,
                            base.word24, base.word25, base.word26, base.word27, base.word28, base.word29,
                            base.word30, base.word31};
  EXPECT_EQ(std::vector<uint32_t>(std::begin(first), std::end(first)),
            (std::vector<uint32_t>{1, 1, 0, 0, 0, 1, 100, 1, 30, 0, 1024, 0, 7, 1, 1, 1, 0, 1, 0, 0}));
  EXPECT_EQ(base.dnd.gamingModeAllowed, 0u);
  EXPECT_EQ(base.dnd.doNotDisturb, 1u);
  EXPECT_EQ(base.passwordProtection.protectedAreas, 0x8000D10Fu);
  EXPECT_EQ(base.notify.word4, 1u);
  EXPECT_EQ(base.notify.word6, 1u);
  EXPECT_EQ(base.notify.word2 + base.notify.word3 + base.notify.word5 + base.notify.word7, 0u);
  EXPECT_EQ(base.word71, 1u);
  EXPECT_EQ(base.proxy.port, 80u);
  EXPECT_EQ(base.word91, 1u);
  const uint32_t report[] = {base.report.word10, base.report.word11, base.report.word12, base.report.word13,
                             base.report.word14, base.report.word15, base.report.word16, base.report.word17};
  EXPECT_EQ(std::vector<uint32_t>(std::begin(report), std::end(report)),
            (std::vector<uint32_t>{1, 1024, 1, 30, 1, 1024, 1, 1095}));
  EXPECT_EQ(base.InitMode, 0u);
  const uint32_t last[] = {base.word119, base.word120, base.word121, base.word122, base.word123, base.word124,
                           base.word125, base.word126, base.word127, base.word128, base.word129, base.word130,
                           base.word131, base.word132, base.word133, base.word134, base.word135, base.word136};
  EXPECT_EQ(std::vector<uint32_t>(std::begin(last), std::end(last)),
            (std::vector<uint32_t>{0xFFFFFFFF, 300, 28800, 0, 604800, 1, 0, 1, 100, 1800, 1, 0, 1, 1, 1, 1, 1, 1}));

  const cBLSettings settings;
  EXPECT_EQ(settings.hasProxy, 0u);
  for (const uint32_t word : {settings.limitTrafficOnMeteredConnections, settings.word139, settings.word140, settings.word141,
                              settings.word142}) {
    EXPECT_EQ(word, 1u);
  }
  EXPECT_EQ(Flags(settings.notifyCommon.set), (std::vector<uint32_t>{1, 1, 1, 0}));
  EXPECT_EQ(settings.notifyCommon.word11, 0u);
}

const cBLNotifySettingsPerComponent* FindComponent(const cBLSettings& settings, uint32_t id) {
  for (const auto& component : settings.notifyCommon.components) {
    if (component.componentId == id) return &component;
  }
  return nullptr;
}

TEST_F(BlSettingsTest, AFreshBlSettingsHasTheDefaultNotificationTable) {
  const cBLSettings settings;
  const auto& components = settings.notifyCommon.components;
  ASSERT_EQ(components.size(), 29u);
  EXPECT_EQ(components[0].componentId, 0u);
  EXPECT_EQ(components[28].componentId, 0xFFFFFFF0u);

  std::vector<uint32_t> severities;
  for (const auto& severity : components[0].severities) severities.push_back(severity.severity);
  EXPECT_EQ(severities, (std::vector<uint32_t>{1, 2, 3, 4}));

  const cBLNotifySettingsPerSeverity& first = components[0].severities[0];
  ASSERT_EQ(first.ids.size(), 5u);
  const cBLNotifySettingsPerId& event = first.ids[1];
  EXPECT_EQ(event.eventId, 2405u);
  EXPECT_EQ(event.componentId, 0u);
  EXPECT_EQ(event.severity, 1u);
  EXPECT_EQ(Flags(event.set), (std::vector<uint32_t>{1, 0, 1, 0}));

  for (const uint32_t empty : {33u, 34u, 42u, 43u, 51u, 132u, 135u}) {
    const cBLNotifySettingsPerComponent* component = FindComponent(settings, empty);
    ASSERT_NE(component, nullptr) << empty;
    EXPECT_TRUE(component->severities.empty()) << empty;
  }

  // Flags 4 is the third flag alone; the last component's severity 2 starts
  // with 0/4.
  const cBLNotifySettingsPerId& last = components[28].severities[1].ids[0];
  EXPECT_EQ(last.componentId, 0xFFFFFFF0u);
  EXPECT_EQ(last.severity, 2u);
  EXPECT_EQ(last.eventId, 0u);
  EXPECT_EQ(Flags(last.set), (std::vector<uint32_t>{0, 0, 1, 0}));
  EXPECT_EQ(components[28].severities[3].ids.size(), 40u);

  size_t blocks = 0;
  size_t events = 0;
  for (const auto& component : components) {
    for (const auto& severity : component.severities) {
      ++blocks;
      for (const auto& id : severity.ids) {
        ++events;
        EXPECT_EQ(id.componentId, component.componentId);
        EXPECT_EQ(id.severity, severity.severity);
      }
    }
  }
  EXPECT_EQ(blocks, 53u);
  EXPECT_EQ(events, 398u);
}

TEST_F(BlSettingsTest, ARefusedHeapFailsTheConstructionAndLeavesNothing) {
  for (uint32_t n = 1; n <= 3; ++n) {
    root.Heap().RefuseAt(n);
    EXPECT_THROW(cBLSettings(), std::bad_alloc) << n;
    EXPECT_EQ(root.Heap().LiveBlocks(), 0u) << n;
  }
}

// ---- Assign --------------------------------------------------------------

TEST_F(BlSettingsTest, TaskSettingsIntoBlSettingsCopyTheTaskPartUnlessExact) {
  cTaskSettings task;
  task.policy1[0] = 11;
  task.policy2[3] = 22;
  task.word11 = 7;
  task.version = 5;

  cBLSettings settings;
  EXPECT_EQ(settings.Assign(&task, true, false), kNotExact);
  EXPECT_EQ(settings.policy1[0], 0u);
  EXPECT_EQ(settings.word11, 1u);

  EXPECT_EQ(settings.Assign(&task, false, true), oru::sOk) << "check only";
  EXPECT_EQ(settings.policy1[0], 0u);

  EXPECT_EQ(settings.Assign(&task, false, false), oru::sOk);
  EXPECT_EQ(settings.policy1[0], 11u);
  EXPECT_EQ(settings.policy2[3], 22u);
  EXPECT_EQ(settings.word11, 7u);
  EXPECT_EQ(settings.word12, 1u) << "beyond the task part nothing changes";
  EXPECT_EQ(settings.notifyCommon.components.size(), 29u);
  EXPECT_EQ(settings.version, 1u) << "the header word is never copied";

  EXPECT_EQ(task.CopyTo(&settings, true), kNotExact);
}

TEST_F(BlSettingsTest, ReportSettingsIntoTaskSettingsCopyThePolicyBlocks) {
  cBLReportSettings report;
  for (uint32_t i = 0; i < 4; ++i) {
    report.policy1[i] = i + 1;
    report.policy2[i] = i + 5;
  }
  report.word10 = 99;
  cTaskSettings task;
  task.word11 = 3;
  EXPECT_EQ(task.Assign(&report, false, false), oru::sOk);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(task.policy1[i], i + 1);
    EXPECT_EQ(task.policy2[i], i + 5);
  }
  EXPECT_EQ(task.word11, 3u) << "not part of the policy settings";
  EXPECT_EQ(report.CopyTo(&task, true), kNotExact);
}

TEST_F(BlSettingsTest, UnrelatedStructuresAreRefused) {
  cProxySettings proxy;
  cDndSettings dnd;
  dnd.doNotDisturb = 4;
  EXPECT_EQ(dnd.Assign(&proxy, false, false), oru::eInvalidType);
  EXPECT_EQ(dnd.Assign(&proxy, true, false), kNotExact);
  EXPECT_EQ(dnd.doNotDisturb, 4u);
  EXPECT_EQ(dnd.Assign(nullptr, false, false), oru::eInvalidArgument);

  cBLSettings settings;
  EXPECT_EQ(settings.Assign(&proxy, false, false), oru::eInvalidType);
}

TEST_F(BlSettingsTest, ACopyTakesStringsVectorsAndEmbeddedFieldsButNoHeader) {
  cBLSettings source;
  source.version = 9;
  source.word57.assign_utf16(u"gamma");
  source.proxy.host.assign_utf16(u"proxy.example");
  source.proxy.port = 3128;
  source.passwordProtection.login.assign_utf16(u"admin");
  cPrincipalAllowedAreas* principal = source.passwordProtection.principals.Append();
  ASSERT_NE(principal, nullptr);
  principal->principal.assign_utf16(u"S-1-5-32-544");
  principal->allowedAreas = 6;
  source.dnd.gamingModeAllowed = 1;
  source.dnd.version = 4;
  source.InitMode = 0x10;
  source.word136 = 0;
  source.word142 = 0;
  source.notifyCommon.components[0].severities[0].ids[1].set.flags[1] = 1;
  source.notifyCommon.components.Truncate(3);

  cBLSettings copy;
  EXPECT_EQ(copy.Assign(&source, true, false), oru::sOk);
  EXPECT_EQ(copy.version, 1u);
  EXPECT_EQ(copy.dnd.version, 1u) << "embedded headers are not copied either";
  EXPECT_EQ(Text(copy.word57), u"gamma");
  EXPECT_EQ(Text(copy.proxy.host), u"proxy.example");
  EXPECT_NE(copy.proxy.host.data, source.proxy.host.data) << "a string of its own";
  EXPECT_EQ(copy.proxy.port, 3128u);
  EXPECT_EQ(Text(copy.passwordProtection.login), u"admin");
  ASSERT_EQ(copy.passwordProtection.principals.size(), 1u);
  EXPECT_EQ(Text(copy.passwordProtection.principals[0].principal), u"S-1-5-32-544");
  EXPECT_EQ(copy.passwordProtection.principals[0].allowedAreas, 6u);
  EXPECT_EQ(copy.dnd.gamingModeAllowed, 1u);
  EXPECT_EQ(copy.InitMode, 0x10u);
  EXPECT_EQ(copy.word136, 0u);
  EXPECT_EQ(copy.word142, 0u);
  ASSERT_EQ(copy.notifyCommon.components.size(), 3u);
  EXPECT_EQ(copy.notifyCommon.components[0].severities[0].ids[1].set.flags[1], 1u);
  EXPECT_EQ(copy.notifyCommon.components[2].componentId, 2u);
}

TEST_F(BlSettingsTest, DestroyingGivesEveryBlockBack) {
  {
    cBLSettings settings;
    settings.word88.assign_utf16(u"some text that is long");
    settings.passwordProtection.principals.Append()->principal.assign_utf16(u"S-1-1-0");
    EXPECT_GT(root.Heap().LiveBlocks(), 0u);
  }
  EXPECT_EQ(root.Heap().LiveBlocks(), 0u);
}

// ---- Held structures -----------------------------------------------------

TEST_F(BlSettingsTest, SerializablePtrAdoptsOnceAndCopiesThroughTheRoot) {
  cSerializable* made = nullptr;
  ASSERT_EQ(belvok::ObjectOperation<belvok::CreateRecordOp>(root.Object(), belvok::kOpCreateRecord)(
                root.Object(), cDndSettings::eIID, &made),
            oru::sOk);
  bv_oru::SerializablePtr holder;
  EXPECT_EQ(holder.Assign(made, true), oru::sOk);
  root.ClearCalls();
  EXPECT_EQ(holder.Assign(made, true), oru::sOk);
  EXPECT_TRUE(ObjectCalls().empty()) << "adopting the held object calls nothing";

  // A source of another id: the held one is destroyed, then the copy made.
  cProxySettings proxy;
  proxy.port = 8080;
  EXPECT_EQ(holder.Assign(&proxy, false), oru::sOk);
  const auto calls = ObjectCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, belvok::kOpDestroyRecord);
  EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(made));
  EXPECT_EQ(calls[1].op, belvok::kOpCopyRecord);
  EXPECT_EQ(calls[1].args[1], reinterpret_cast<uintptr_t>(&proxy));
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->GetSerId(), cProxySettings::eIID);
  EXPECT_EQ(static_cast<cProxySettings*>(holder.get())->port, 8080u);

  // The same id again: copied into the held one.
  root.ClearCalls();
  cSerializable* held = holder.get();
  proxy.port = 81;
  EXPECT_EQ(holder.Assign(&proxy, false), oru::sOk);
  EXPECT_EQ(holder.get(), held);
  EXPECT_EQ(static_cast<cProxySettings*>(held)->port, 81u);
  ASSERT_EQ(ObjectCalls().size(), 1u);
  EXPECT_EQ(ObjectCalls()[0].op, belvok::kOpCopyRecord);

  holder.Reset();
  EXPECT_FALSE(holder);
  EXPECT_EQ(root.Records().Count(), 0u);
}

TEST_F(BlSettingsTest, TaskSettingsCopyTheirHeldStructure) {
  cTaskSettings source;
  cDndSettings dnd;
  dnd.doNotDisturb = 3;
  ASSERT_EQ(source.settings.Assign(&dnd, false), oru::sOk);

  cTaskSettings copy;
  EXPECT_EQ(copy.Assign(&source, true, false), oru::sOk);
  ASSERT_TRUE(copy.settings);
  EXPECT_NE(copy.settings.get(), source.settings.get());
  EXPECT_EQ(static_cast<cDndSettings*>(copy.settings.get())->doNotDisturb, 3u);

  // A copy the framework refuses does not fail the task settings' copy.
  root.FailOperation(Table::Object, belvok::kOpCopyRecord, oru::eAccessDenied);
  cTaskSettings other;
  EXPECT_EQ(other.Assign(&source, true, false), oru::sOk);
  EXPECT_FALSE(other.settings);
  root.FailOperation(Table::Object, belvok::kOpCopyRecord, oru::sOk);

  // An empty source empties the copy.
  source.settings.Reset();
  EXPECT_EQ(copy.Assign(&source, true, false), oru::sOk);
  EXPECT_FALSE(copy.settings);
  EXPECT_EQ(root.Records().Count(), 0u);
}

TEST_F(BlSettingsTest, CopyFromAnswersWhetherTheCopyWorked) {
  bv_oru::SerializablePtr empty;
  bv_oru::SerializablePtr holder;
  cDndSettings dnd;
  ASSERT_EQ(holder.Assign(&dnd, false), oru::sOk);
  bv_oru::SerializablePtr target;
  EXPECT_TRUE(target.CopyFrom(holder));
  EXPECT_TRUE(target);
  root.FailOperation(Table::Object, belvok::kOpCopyRecord, oru::eAccessDenied);
  bv_oru::SerializablePtr refused;
  EXPECT_FALSE(refused.CopyFrom(holder));
  root.FailOperation(Table::Object, belvok::kOpCopyRecord, oru::sOk);
  EXPECT_TRUE(target.CopyFrom(empty));
  EXPECT_FALSE(target);
  EXPECT_EQ(holder.Assign(nullptr, false), oru::eInvalidArgument);
}

TEST(BlSettingsNoRootTest, HoldersAnswerUnexpectedWithoutARoot) {
  bv_oru::SetBelvokRoot(nullptr);
  bv_oru::SerializablePtr holder;
  cDndSettings dnd;
  EXPECT_EQ(holder.Assign(&dnd, false), oru::eUnexpected);
  EXPECT_FALSE(holder);
}

}  // namespace
