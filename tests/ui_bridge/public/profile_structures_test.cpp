#include "core/public/profile_structures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/public/bl_settings.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"
#include "runtime/serializable.h"

namespace {

using belvok_host::BelvokRoot;
using oru::result_t;

constexpr result_t kNotExact = oru::MakeResult(0x800000C0);

std::u16string Text(const cStringObj& s) { return s.data == nullptr ? u"" : std::u16string(s.data, s.length); }

// A structure of the profile family made by a test: based on 0x00160C00.
class cTestProfile : public cSerializableOf<cTestProfile, cProfileBase, 0x7E570001> {
 public:
  uint32_t extra = 0;
  oru::result_t CopyFields(const cTestProfile& source) noexcept {
    cProfileBase::CopyFields(source);
    extra = source.extra;
    return oru::sOk;
  }
};

class ProfileStructuresTest : public ::testing::Test {
 protected:
  ProfileStructuresTest() { bv_oru::SetBelvokRoot(root.Object()); }
  ~ProfileStructuresTest() override { bv_oru::SetBelvokRoot(nullptr); }

  belvok_host::CountingHeap& Heap() { return root.Heap(); }

  static void Fill(cProfileBase& p) {
    p.profileId = 7;
    p.sType.assign_utf16(u"updater");
    p.sName.assign_utf16(u"Updater");
    p.sText3.assign_utf16(u"third");
    p.number1 = 11;
    p.number2 = 12;
    p.number3 = 13;
    p.number4 = 14;
    p.number5 = 15;
    p.state = 0x94;
    p.number6 = 16;
    p.number7 = 17;
  }

  static void ExpectFilled(const cProfileBase& p) {
    EXPECT_EQ(p.profileId, 7);
    EXPECT_EQ(Text(p.sType), u"updater");
    EXPECT_EQ(Text(p.sName), u"Updater");
    EXPECT_EQ(Text(p.sText3), u"third");
    const uint32_t numbers[] = {static_cast<uint32_t>(p.number1), p.number2, p.number3, p.number4, p.number5,
                                p.state, p.number6, p.number7};
    EXPECT_EQ(std::vector<uint32_t>(std::begin(numbers), std::end(numbers)),
              (std::vector<uint32_t>{11, 12, 13, 14, 15, 0x94, 16, 17}));
  }

  static void ExpectDefaults(const cProfileBase& p) {
    EXPECT_EQ(p.profileId, -1);
    EXPECT_EQ(p.sType.length + p.sName.length + p.sText3.length, 0u);
    EXPECT_EQ(p.number1, -1);
    EXPECT_EQ(p.number2 + p.number3 + p.number4 + p.number5 + p.state + p.number6 + p.number7, 0u);
  }

  static void AddApps(cSleepingModeSettings& s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      cSleepingModeApp* app = s.apps.Append();
      ASSERT_NE(app, nullptr);
      app->enabled = 1;
      app->found = i;
      app->pattern.assign_utf16((u"app" + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str());
    }
  }

  BelvokRoot root;
};

TEST_F(ProfileStructuresTest, IdsBasesAndSizes) {
  cProfileBase base;
  ExpectDefaults(base);
  EXPECT_EQ(base.version, 1u);
  EXPECT_EQ(base.GetSerId(), 0x00160C00u);
  EXPECT_TRUE(base.IsBasedOn(0x00160C00));
  EXPECT_TRUE(base.IsBasedOn(0xFFFFFFFF));
  EXPECT_FALSE(base.IsBasedOn(0x00160D00));
  EXPECT_EQ(base.GetSize(), sizeof(cProfileBase));

  cProfile profile;
  EXPECT_EQ(profile.GetSerId(), 0x00160D00u);
  EXPECT_TRUE(profile.IsBasedOn(0x00160C00));
  EXPECT_EQ(profile.m_cfg.revision, 151u);

  const struct {
    const cSerializable* object;
    uint32_t serid;
    uint32_t size;
    uint32_t base;
  } cases[] = {
      {&profile.m_cfg, 0x00160A00, sizeof(cProfileConfig), 0x600},
      {&profile.m_cfg.schedule, 0xE2B80200, sizeof(cProfileInfo), 0xE2B80200},
      {&profile.m_cfg.runas, 0x00161400, sizeof(cProfileRunAs), 0x00161400},
      {&profile.m_cfg.smode, 0x00161700, sizeof(cSleepingModeSettings), 0x600},
      {&profile.m_cfg.list, 0x00161900, sizeof(cProfileItemList), 0x00161900},
      {&profile.m_cfg.extension, 0x6444D279, sizeof(cProfileExtension), 0x6444D279},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.object->GetSerId(), c.serid);
    EXPECT_EQ(c.object->GetSize(), c.size) << std::hex << c.serid;
    EXPECT_TRUE(c.object->IsBasedOn(c.base)) << std::hex << c.serid;
    EXPECT_EQ(c.object->version, 1u);
  }
  const cProfileInfo& schedule = profile.m_cfg.schedule;
  EXPECT_EQ(schedule.scheduleMode, 0u);
  EXPECT_EQ(schedule.scheduleType, 2u);
  EXPECT_EQ(schedule.half4a + schedule.half4b, 2);
  EXPECT_EQ(schedule.word14, 1u);
  EXPECT_EQ(std::vector<uint32_t>(std::begin(schedule.words24), std::end(schedule.words24)),
            (std::vector<uint32_t>{3, 2, 2}));
  EXPECT_EQ(profile.m_cfg.word6, 1u);
  EXPECT_EQ(profile.m_cfg.extension.word1, 1u);
}

TEST_F(ProfileStructuresTest, BaseAssignCopiesTheBaseFieldsOfAnyProfileStructure) {
  cProfileBase source;
  Fill(source);
  cTestProfile derived;
  Fill(derived);
  derived.extra = 99;
  for (const cSerializable* from : {static_cast<const cSerializable*>(&source),
                                    static_cast<const cSerializable*>(&derived)}) {
    for (const bool exact : {false, true}) {
      cProfileBase target;
      EXPECT_EQ(target.Assign(from, exact, false), oru::sOk);
      ExpectFilled(target);
      cProfileBase copy;
      EXPECT_EQ(from->CopyTo(&copy, exact), oru::sOk);
      ExpectFilled(copy);
    }
  }
  // From itself: nothing lost.
  EXPECT_EQ(source.Assign(&source, false, false), oru::sOk);
  ExpectFilled(source);
  // Check only copies nothing.
  cProfileBase checked;
  EXPECT_EQ(checked.Assign(&derived, false, true), oru::sOk);
  ExpectDefaults(checked);
}

TEST_F(ProfileStructuresTest, BaseAssignFromAnotherTypeFailsAndChangesNothing) {
  cPolicySettings other;
  cProfileBase target;
  Fill(target);
  EXPECT_EQ(target.Assign(&other, false, false), oru::eInvalidType);
  EXPECT_EQ(target.Assign(&other, true, false), kNotExact);
  EXPECT_EQ(target.Assign(&other, true, true), kNotExact);
  ExpectFilled(target);
}

TEST_F(ProfileStructuresTest, ClearKeepsIdsAndNumbersAndTheBuffers) {
  cProfileBase p;
  Fill(p);
  const char16_t* name_buffer = p.sName.data;
  const size_t live = Heap().LiveBlocks();
  p.Clear();
  EXPECT_EQ(p.profileId, 7);
  EXPECT_EQ(p.number1, 11);
  EXPECT_EQ(p.number3, 13u);
  EXPECT_EQ(p.state, 0u);
  EXPECT_EQ(p.sType.length + p.sName.length + p.sText3.length, 0u);
  EXPECT_EQ(p.sName.data, name_buffer);
  EXPECT_EQ(Heap().LiveBlocks(), live);
}

TEST_F(ProfileStructuresTest, DestructionFreesTheTextsOnlyWhileTheRootIsThere) {
  const size_t before = Heap().LiveBlocks();
  {
    cProfileBase p;
    Fill(p);
    EXPECT_EQ(Heap().LiveBlocks(), before + 3);
  }
  EXPECT_EQ(Heap().LiveBlocks(), before);

  alignas(cProfileBase) unsigned char storage[sizeof(cProfileBase)];
  auto* p = ::new (static_cast<void*>(storage)) cProfileBase();
  Fill(*p);
  const void* const buffers[] = {p->sType.data, p->sName.data, p->sText3.data};
  const uint32_t frees = Heap().FreeCount();
  bv_oru::SetBelvokRoot(nullptr);
  p->~cProfileBase();
  EXPECT_EQ(Heap().FreeCount(), frees);
  EXPECT_EQ(Heap().LiveBlocks(), before + 3);
  for (const void* buffer : buffers) EXPECT_TRUE(Heap().Free(const_cast<void*>(buffer)));
}

TEST_F(ProfileStructuresTest, ConfigCopyKeepsTheRevisionAndCopiesTheSettings) {
  cProfileConfig config(151);
  config.enabled = 1;
  config.level = 1;
  config.policy1[0] = 5;
  config.schedule.scheduleMode = cProfileInfo::kScheduleModeAutomatic;
  config.runas.enabled = 1;
  config.runas.userName.assign_utf16(u"svc");
  cTaskSettings task;
  task.word11 = 42;
  ASSERT_EQ(config.settings.Assign(&task, false), oru::sOk);
  AddApps(config.smode, 2);

  cProfileConfig copy(config);
  EXPECT_EQ(copy.revision, 151u);
  EXPECT_EQ(copy.enabled, 1u);
  EXPECT_EQ(copy.level, 1u);
  EXPECT_EQ(copy.policy1[0], 5u);
  EXPECT_EQ(copy.schedule.scheduleMode, 2u);
  EXPECT_EQ(Text(copy.runas.userName), u"svc");
  ASSERT_TRUE(copy.settings);
  EXPECT_NE(copy.settings.get(), config.settings.get());
  EXPECT_EQ(copy.settings->GetSerId(), cTaskSettings::eIID);
  EXPECT_EQ(static_cast<const cTaskSettings*>(copy.settings.get())->word11, 42u);
  ASSERT_EQ(copy.smode.apps.size(), 2u);
  EXPECT_EQ(Text(copy.smode.apps[1].pattern), u"app1");
  EXPECT_NE(copy.smode.apps.data, config.smode.apps.data);

  // The argument is kept as given.
  EXPECT_EQ(cProfileConfig(0x397).revision, 0x397u);

  copy.Reset();
  EXPECT_EQ(copy.enabled + copy.level, 0u);
  EXPECT_FALSE(copy.settings);
}

TEST_F(ProfileStructuresTest, ConfigAssignFromOtherTypes) {
  cProfileInfo schedule;
  cTaskSettings task;
  task.policy1[2] = 3;
  task.policy2[3] = 4;
  task.word11 = 42;
  const struct {
    const char* name;
    const cSerializable* source;
    bool exact;
    result_t result;
    bool policy_copied;
  } cases[] = {
      {"schedule, strict", &schedule, true, kNotExact, false},
      {"schedule", &schedule, false, oru::eInvalidType, false},
      {"task settings, strict", &task, true, kNotExact, false},
      {"task settings", &task, false, oru::sOk, true},
  };
  for (const auto& c : cases) {
    cProfileConfig config(151);
    config.enabled = 1;
    config.policy1[0] = 9;
    EXPECT_EQ(config.Assign(c.source, c.exact, false), c.result) << c.name;
    EXPECT_EQ(config.enabled, 1u) << c.name;
    EXPECT_FALSE(config.settings) << c.name;
    if (c.policy_copied) {
      EXPECT_EQ(config.policy1[0], 0u) << c.name;
      EXPECT_EQ(config.policy1[2], 3u) << c.name;
      EXPECT_EQ(config.policy2[3], 4u) << c.name;
    } else {
      EXPECT_EQ(config.policy1[0], 9u) << c.name;
    }
  }
  // The sleeping-mode part hands over to the policy words too; the others
  // answer 0x8000005D.
  cSleepingModeSettings smode;
  EXPECT_EQ(smode.Assign(&task, false, false), oru::sOk);
  EXPECT_EQ(smode.policy2[3], 4u);
  cProfileRunAs runas;
  EXPECT_EQ(runas.Assign(&task, false, false), oru::eInvalidType);
  EXPECT_EQ(runas.Assign(&task, true, false), kNotExact);
}

TEST_F(ProfileStructuresTest, RecordVectorsGrowToExactlyTheSourceCount) {
  const struct {
    uint32_t source;
    uint32_t target;
    uint32_t capacity;
    bool new_block;
  } cases[] = {
      {2, 5, 5, false},
      {7, 5, 7, true},
      {0, 3, 3, false},
      {4, 0, 4, true},
  };
  for (const auto& c : cases) {
    cSleepingModeSettings source;
    AddApps(source, c.source);
    cSleepingModeSettings target;
    // A target holding exactly `target` records in a block of that size.
    cSleepingModeSettings sized;
    AddApps(sized, c.target);
    ASSERT_EQ(target.apps.AssignExact(sized.apps), oru::sOk);
    ASSERT_EQ(target.apps.capacity(), c.target);
    const cSleepingModeApp* const old = target.apps.data;
    const uint32_t allocations = Heap().AllocCount();

    ASSERT_EQ(target.Assign(&source, false, false), oru::sOk);
    EXPECT_EQ(target.apps.size(), c.source);
    EXPECT_EQ(target.apps.used, c.source * sizeof(cSleepingModeApp));
    EXPECT_EQ(target.apps.capacity(), c.capacity);
    if (c.new_block) {
      EXPECT_NE(target.apps.data, old);
      EXPECT_EQ(Heap().BlockSize(target.apps.data), c.source * sizeof(cSleepingModeApp));
      if (old != nullptr) {
        EXPECT_FALSE(Heap().Owns(old));
      }
    } else {
      EXPECT_EQ(target.apps.data, old);
    }
    for (uint32_t i = 0; i < c.source; ++i) {
      EXPECT_EQ(Text(target.apps[i].pattern), Text(source.apps[i].pattern));
      EXPECT_EQ(target.apps[i].found, i);
      EXPECT_EQ(target.apps[i].version, 1u);
    }
    if (!c.new_block) {
      EXPECT_EQ(Heap().AllocCount(), allocations) << "assigned over the records there";
    }
  }
}

TEST_F(ProfileStructuresTest, AFailingHeapLeavesTheRecordsAlone) {
  cSleepingModeSettings source;
  AddApps(source, 7);
  cSleepingModeSettings target;
  AddApps(target, 2);
  target.apps[0].found = 77;
  const cSleepingModeApp* const old = target.apps.data;
  const uint32_t capacity = target.apps.allocated;
  Heap().RefuseAt(1);
  EXPECT_EQ(target.Assign(&source, false, false), oru::eOutOfMemory);
  EXPECT_EQ(target.apps.data, old);
  EXPECT_EQ(target.apps.allocated, capacity);
  EXPECT_EQ(target.apps.size(), 2u);
  EXPECT_EQ(target.apps[0].found, 77u);
  EXPECT_EQ(Text(target.apps[1].pattern), u"app1");
}

TEST_F(ProfileStructuresTest, ListRecordsAndTheProfileCopy) {
  cProfileEx source;
  Fill(source);
  source.m_cfg.level = 1;
  cProfileListItem* item = source.m_cfg.list.items.Append();
  ASSERT_NE(item, nullptr);
  item->value = 3;
  item->text.assign_utf16(u"entry");
  cProfileExPtr* child = source.m_children.m_items.AppendEmpty();
  ASSERT_NE(child, nullptr);
  cProfileEx child_profile;
  Fill(child_profile);
  ASSERT_EQ(child->Assign(&child_profile), oru::sOk);

  cProfileEx copy;
  ASSERT_EQ(copy.Assign(&source, true, false), oru::sOk);
  ExpectFilled(copy);
  EXPECT_EQ(copy.m_cfg.level, 1u);
  ASSERT_EQ(copy.m_cfg.list.items.size(), 1u);
  EXPECT_EQ(copy.m_cfg.list.items[0].value, 3u);
  EXPECT_EQ(Text(copy.m_cfg.list.items[0].text), u"entry");
  ASSERT_EQ(copy.m_children.m_items.size(), 1u);
  ASSERT_TRUE(copy.m_children.m_items[0].holder);
  EXPECT_NE(copy.m_children.m_items[0].holder.get(), child->holder.get());
  ExpectFilled(*static_cast<const cProfileBase*>(copy.m_children.m_items[0].holder.get()));

  // A cProfileBase takes only its part of a cProfile.
  cProfileBase base;
  EXPECT_EQ(base.Assign(&source, true, false), oru::sOk);
  ExpectFilled(base);
  // A cProfileBase is not a cProfile.
  EXPECT_EQ(copy.Assign(&base, true, false), kNotExact);
}


// A profile record type that answers its test with true.
class cTestedProfile : public cSerializableOf<cTestedProfile, cProfileEx, 0x7E570002> {
 public:
  oru::result_t CopyFields(const cTestedProfile& source) noexcept { return cProfileEx::CopyFields(source); }
  bool Test() const override { return true; }
};

TEST_F(ProfileStructuresTest, ProfileRecordsTakeTheirPartMask) {
  const struct {
    uint32_t mask;
    uint32_t inherited;
  } cases[] = {{0x397, 0x300}, {0, 0}, {0x104, 0x100}};
  for (const auto& c : cases) {
    cProfileEx profile(c.mask);
    EXPECT_EQ(profile.m_inheritedMask, c.inherited);
    EXPECT_EQ(profile.m_cfg.revision, c.mask);
    EXPECT_EQ(profile.m_value3, 1u);
    EXPECT_EQ(profile.GetSize(), sizeof(cProfileEx));
  }
  cProfile plain(0x397);
  EXPECT_EQ(plain.m_inheritedMask, 0x300u);
  EXPECT_TRUE(plain.IsBasedOn(0xFFFFFFFF));
  EXPECT_FALSE(plain.IsBasedOn(0x00160A00));
  EXPECT_FALSE(plain.IsBasedOn(0x00160E00));
  cProfileEx ex;
  for (const uint32_t id : {0x00160E00u, 0x00160D00u, 0x00160C00u, 0xFFFFFFFFu}) EXPECT_TRUE(ex.IsBasedOn(id));
  cProfileList list;
  EXPECT_TRUE(list.IsBasedOn(0x00161000));
  EXPECT_FALSE(list.IsBasedOn(0x00160C00));
  cProfileEntry entry;
  EXPECT_EQ(entry.GetSerId(), 0x00160600u);
  EXPECT_FALSE(ex.TestWithChildren());
}

TEST_F(ProfileStructuresTest, AssignAcrossTheProfileFamily) {
  cProfile source(0x397);
  Fill(source);
  source.m_value4 = 44;
  source.m_time = -5;
  source.m_text1.assign_utf16(u"one");

  cProfileEx target(0);
  cProfileExPtr* child = target.m_children.m_items.AppendEmpty();
  ASSERT_NE(child, nullptr);
  cProfileEx child_record;
  ASSERT_EQ(child->Assign(&child_record), oru::sOk);

  // Exact set: refused, nothing changes; check only: 0 and nothing changes.
  EXPECT_EQ(target.Assign(&source, true, false), kNotExact);
  EXPECT_EQ(target.m_value4, 0u);
  cProfile other;
  EXPECT_EQ(other.Assign(&source, false, true), oru::sOk);
  EXPECT_EQ(other.m_value4, 0u);
  // Exact clear: the cProfile part is taken, the children kept.
  EXPECT_EQ(target.Assign(&source, false, false), oru::sOk);
  ExpectFilled(target);
  EXPECT_EQ(target.m_value4, 44u);
  EXPECT_EQ(target.m_time, -5);
  EXPECT_EQ(target.m_cfg.revision, 0x397u);
  EXPECT_EQ(target.m_inheritedMask, 0x300u);
  EXPECT_EQ(Text(target.m_text1), u"one");
  EXPECT_EQ(target.m_children.m_items.size(), 1u);

  cProfileEntry entry;
  EXPECT_EQ(entry.Assign(&target.m_children, false, false), oru::eInvalidType);
  EXPECT_EQ(entry.Assign(&target.m_children, true, false), kNotExact);
  EXPECT_EQ(target.m_children.Assign(&entry, false, false), oru::eInvalidType);
  cProfileExPtr holder;
  EXPECT_EQ(holder.Assign(&source), oru::MakeResult(0x80000046));
  EXPECT_FALSE(holder.holder);
}

TEST_F(ProfileStructuresTest, ACopyMakesNewChildrenInOrderAndGivesEveryBlockBack) {
  const size_t live_blocks = Heap().LiveBlocks();
  const size_t live_records = root.Records().Count();
  {
    cProfileEx source(0x397);
    for (int32_t id = 1; id <= 3; ++id) {
      cProfileEx child(0x397);
      child.profileId = id;
      child.m_value5 = static_cast<uint32_t>(10 * id);
      ASSERT_EQ(source.m_children.m_items.AppendEmpty()->Assign(&child), oru::sOk);
    }
    cProfileEntry* entry = source.m_entries.AppendEmpty();
    ASSERT_NE(entry, nullptr);
    entry->m_text3.assign_utf16(u"kept");
    entry->m_value = 9;

    cProfileEx target(0);
    cProfileEx old_child;
    ASSERT_EQ(target.m_children.m_items.AppendEmpty()->Assign(&old_child), oru::sOk);
    const size_t records_before = root.Records().Count();
    ASSERT_EQ(target.Assign(&source, true, false), oru::sOk);
    // Three new children, the old one given back (its address may be reused
    // at once, so the count tells, not the address).
    EXPECT_EQ(root.Records().Count(), records_before + 2);
    ASSERT_EQ(target.m_children.m_items.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      const cSerializable* held = target.m_children.m_items[i].holder.get();
      ASSERT_NE(held, nullptr);
      EXPECT_NE(held, source.m_children.m_items[i].holder.get());
      EXPECT_EQ(held->GetSerId(), 0x00160E00u);
      const auto* child = static_cast<const cProfileEx*>(held);
      EXPECT_EQ(child->profileId, static_cast<int32_t>(i + 1));
      EXPECT_EQ(child->m_value5, 10 * (i + 1));
      EXPECT_EQ(child->m_cfg.revision, 0x397u);
    }
    ASSERT_EQ(target.m_entries.size(), 1u);
    EXPECT_EQ(Text(target.m_entries[0].m_text3), u"kept");
    EXPECT_EQ(target.m_entries[0].m_value, 9u);

    // A source without children empties the target's.
    cProfileEx empty;
    ASSERT_EQ(target.Assign(&empty, true, false), oru::sOk);
    EXPECT_EQ(target.m_children.m_items.size(), 0u);
  }
  EXPECT_EQ(Heap().LiveBlocks(), live_blocks);
  EXPECT_EQ(root.Records().Count(), live_records);
}

TEST_F(ProfileStructuresTest, AChildNotBasedOnTheExtendedProfileKeepsTheParentsMasks) {
  cProfileEx source(0x204);
  // A plain cProfile in a child holder, as only the host could put there.
  cProfileExPtr* slot = source.m_children.m_items.AppendEmpty();
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->holder.Create(cProfile::eIID), oru::sOk);
  static_cast<cProfile*>(slot->holder.get())->m_value6 = 66;

  cProfileEx target(0x397);
  ASSERT_EQ(target.Assign(&source, false, false), oru::sOk);
  ASSERT_EQ(target.m_children.m_items.size(), 1u);
  const auto* child = static_cast<const cProfileEx*>(target.m_children.m_items[0].holder.get());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetSerId(), 0x00160E00u);
  EXPECT_EQ(child->m_value6, 0u);
  // The parent's masks after the copy are the source's.
  EXPECT_EQ(child->m_cfg.revision, 0x204u | 0x200u);
  EXPECT_EQ(child->m_inheritedMask, 0x200u);
}

TEST_F(ProfileStructuresTest, ClearKeepsWhatTheTaskManagerOwns) {
  cProfile profile(0x397);
  Fill(profile);
  profile.m_text1.assign_utf16(u"one");
  profile.m_text2.assign_utf16(u"two");
  profile.m_value1 = profile.m_value2 = profile.m_value4 = profile.m_value5 = profile.m_value6 = 5;
  profile.m_value3 = 7;
  profile.m_time = 100;
  profile.Clear();
  EXPECT_EQ(Text(profile.m_text1), u"one");
  EXPECT_EQ(Text(profile.m_text2), u"two");
  EXPECT_EQ(profile.m_value4, 5u);
  EXPECT_EQ(profile.m_inheritedMask, 0x300u);
  EXPECT_EQ(profile.m_value3, 1u);
  EXPECT_EQ(profile.m_value1 + profile.m_value2 + profile.m_value5 + profile.m_value6, 0u);
  EXPECT_EQ(profile.m_time, 0);
  EXPECT_EQ(profile.number2 + profile.number3, 0u);

  cProfileEntry entry;
  entry.m_text1.assign_utf16(u"a");
  entry.m_text3.assign_utf16(u"c");
  entry.m_value = 3;
  entry.Clear();
  EXPECT_EQ(Text(entry.m_text1), u"");
  EXPECT_EQ(Text(entry.m_text3), u"c");
  EXPECT_EQ(entry.m_value, 0xFFFFFFFFu);
}

TEST_F(ProfileStructuresTest, HolderListsGrowByTwiceAndTwo) {
  cProfileList list;
  std::vector<uint32_t> capacities;
  for (uint32_t i = 0; i < 30; ++i) {
    const uint32_t before = list.m_items.capacity();
    ASSERT_NE(list.m_items.AppendEmpty(), nullptr);
    if (list.m_items.capacity() != before) capacities.push_back(list.m_items.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 6, 14, 30}));
  EXPECT_EQ(list.m_items.size(), 30u);
  EXPECT_FALSE(list.m_items[29].holder);

  Heap().RefuseAt(1);
  EXPECT_EQ(list.m_items.AppendEmpty(), nullptr);
  EXPECT_EQ(list.m_items.size(), 30u);
  EXPECT_EQ(list.m_items.Reserve(10), oru::sOk);  // never shrinks
  EXPECT_EQ(list.m_items.capacity(), 30u);
}

TEST_F(ProfileStructuresTest, TestWithChildrenAsksTheDirectChildren) {
  cProfileEx parent;
  cProfileEx plain;
  ASSERT_EQ(parent.m_children.m_items.AppendEmpty()->Assign(&plain), oru::sOk);
  EXPECT_FALSE(parent.TestWithChildren());
  // A record type whose own test is true answers without its children.
  cTestedProfile tested;
  EXPECT_TRUE(tested.TestWithChildren());
}

}  // namespace
