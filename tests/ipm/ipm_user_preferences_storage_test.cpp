/*
 * Exercises the logic that keeps each user's marks on news content and their news switches. The
 * fixture opens a real persistent storage through a minimal host, provides doubles for the content
 * service and the service manager, and only then creates the logic, which looks its dependencies
 * up as it is made. Marks go straight into one persistent structure, so a second logic over the
 * same storage sees them. Switches take a longer way: a setter changes the stored settings through
 * the service manager, and the logic uses them only once they are handed back with SetSettings. A
 * manual clock makes every expiration exact.
 */
#include "ipm/ipm_user_preferences_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/persistence/persistent_storage.h"
#include "doubles/logic_test_core.h"
#include "doubles/service_manager_double.h"
#include "doubles/temp_folder.h"
#include "ipm/public/content_records.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/json_storage.h"
#include "win32/files/files.h"
#include "win32/system/clock.h"

namespace ipm {
namespace {

// Counted in 100 ns units since 1601, the Windows file time scale. Mark end times use the same
// scale, so they can be compared with the clock directly.
constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
// One second in the units of kNow: kNow + 60 * kSecond is one minute later.
constexpr uint64_t kSecond = 10'000'000;
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
// Traced puts this before the text it looks for, so the tests spell out only the message itself.
constexpr const char* kPrefix = "bl\t[IpmUserPreferencesPersistentStorageLogic]\t";
const oru::string8_t kUser("S-1-5-21-1");

// The content service as the clean-up reads it: per type an answer and the
// content ids of the news items (or security news) it gives.
class ContentServiceDouble final : public oru::UncountedObjectImpl<IIPMService> {
 public:
  // Answers 1, the code the clean-up table below uses for no content, and leaves the holder
  // untouched.
  oru::result_t GetContent(oru::types::serid_t, const IpmLocale*, oru::anydescrptr_holder_t<>*, bool*) override {
    return 1;
  }
  oru::result_t GetContentArray(oru::types::serid_t serid, const IpmLocale*,
                                oru::types::vector_t<oru::anydescrptr_holder_t<>>* objects) override {
    const auto answer = answers.find(serid);
    // A nonzero answer ends the call before anything is added. A type without an entry in answers
    // is treated like one with answer 0, and indexing ids with an unlisted type gives an empty
    // list, so such a type succeeds with no objects.
    if (answer != answers.end() && answer->second != 0) return answer->second;
    for (const std::string& id : ids[serid]) {
      objects->push_back(oru::anydescrptr_holder_t<>());
      if (serid == serids::kSecurityNews) {
        SecurityNews news;
        news.contentId = id.c_str();
        // The item is a local that dies at the end of this block while the holder goes to the
        // caller, so the holder has to get a clone.
        objects->back().clone_from(news, &allocator);
      } else {
        NewsItem item;
        item.contentId = id.c_str();
        objects->back().clone_from(item, &allocator);
      }
    }
    return 0;
  }
  oru::result_t GetCustomizableContentAsync(oru::types::serid_t, const IpmLocale*, IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetUpdatedCustomizableContentAsync(oru::types::serid_t, const IpmLocale*,
                                                   IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t CancelContentAsyncRequest(oru::types::serid_t, IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t, const IpmLocale*, IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentArrayUpdates(oru::types::serid_t, const IpmLocale*,
                                               IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t UnsubscribeFromContentUpdates(oru::IObject*) override { return oru::eNotImplemented; }

  std::map<oru::types::serid_t, oru::result_t> answers;
  std::map<oru::types::serid_t, std::vector<std::string>> ids;
  // Passed to each clone; as a member it outlives the single call that fills the caller's vector.
  oru::test::CountingAllocator allocator;

 protected:
  // The double is a plain member of the fixture, which destroys it, so the object must not delete
  // itself.
  void DeleteThis() override {}
};

// Both kinds of event go into one log, which lets a test check their order as well as their
// number.
class EventsDouble final : public oru::UncountedObjectImpl<IIpmUserPreferencesEvents> {
 public:
  oru::result_t OnIpmPreferencesChanged() override {
    log.push_back("changed");
    return 0;
  }
  oru::result_t OnIpmContentReadExpirationChanged(uint64_t next) override {
    log.push_back("expiration " + std::to_string(next));
    return 0;
  }
  std::vector<std::string> log;

 protected:
  void DeleteThis() override {}
};

// Records the initiator of each update too.
class RecordingServiceManager final : public oru::test::ServiceManagerDouble {
 public:
  oru::result_t UpdateServiceSettings(oru::clsid_t class_id, uint32_t initiator, IServiceSettingsModifier* modifier,
                                      uint32_t* revision) override {
    // Noted before the base class is called, so an update that the base refuses is recorded too.
    initiators.push_back(initiator);
    return ServiceManagerDouble::UpdateServiceSettings(class_id, initiator, modifier, revision);
  }
  std::vector<uint32_t> initiators;
};

// Members are destroyed in reverse order of declaration, after the destructor body. That is why
// the clock stands before its override and the doubles before the logics that use them.
class IpmUserPreferencesStorageTest : public ::testing::Test {
 protected:
  IpmUserPreferencesStorageTest() {
    // The storage below is opened through the host, so the host needs its storage components
    // first.
    oru::CheckResult(oru_host::RegisterStorageComponents(*host, folder.path()), "test", 1);
    oru::CheckResult(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), "test", 2);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(IIPMService::iid, &content);
    setting.locator.Provide(IServiceManager::iid, &manager);
    // The settings are traced as JSON text through the host's storages.
    for (const oru::iid_t iid : {oru::IJsonStorageFactory::iid, oru::IStorageSerializer2::iid}) {
      void* raw = nullptr;
      oru::CheckResult(host->GetInterface(iid, 0, &raw), "test", 3);
      // Kept in the fixture because the locator is given only the bare pointer; the services have
      // to live as long as the logics may trace through them.
      host_services.emplace_back(static_cast<oru::IObject*>(raw));
      setting.locator.Provide(iid, host_services.back().get());
    }
    // Updates change this very object: after SetUserSettings a test can read the new entry in
    // stored.
    manager.PutModifiable(kIpmUserPreferencesServiceClassId, &stored, kIpmUserPreferencesSettingsSerId);
    // Comes last, since Make acquires the dependencies provided above.
    logic = Make();
  }
  // Goes from users to used: the logics first, then the storage and the serializers they work
  // with, and the host at the end.
  ~IpmUserPreferencesStorageTest() override {
    for (auto* made : made_logics) made->Release();
    storage.reset();
    host_services.clear();
    host->Clear();
  }

  // Creates the logic through its registration record and acquires its dependencies before use.
  // The destructor releases the result, so callers must not. Each logic made here reports to the
  // same events double, so with two of them the log mixes their events.
  IpmUserPreferencesPersistentStorageLogic* Make() {
    product_platform::ILogic* made = nullptr;
    kIpmUserPreferencesStorageRegistration.creator(&made, setting.context);
    made->AcquireDependencies();
    made_logics.push_back(made);
    auto* result = static_cast<IpmUserPreferencesPersistentStorageLogic*>(made);
    result->Subscribe(static_cast<IIpmUserPreferencesEvents*>(&events));
    return result;
  }
  IIpmUserPreferencesStorage* Storage() { return logic; }
  bool Read(const char* id, IIpmUserPreferencesStorage* over = nullptr) {
    bool marked = false;
    EXPECT_EQ((over != nullptr ? over : Storage())->IsMarked(kUser, oru::string8_t(id), kMarkRead, &marked), 0);
    return marked;
  }
  uint32_t Count(const char* id) {
    // Starts at a value no test expects, so a call that succeeds without writing the count is
    // noticed.
    uint32_t count = 99;
    EXPECT_EQ(Storage()->GetMarkRepeatCount(kUser, oru::string8_t(id), kMarkRead, &count), 0);
    return count;
  }
  // Counts the stored read marks without asking the logic, so it shows what is really kept. It
  // looks at the first user only, which is enough while a test marks for kUser alone, and gives 0
  // when there is no data or no user yet.
  uint32_t ReadMarks() {
    const oru::objptr_t<bl::IPersistentStructure> value(storage->GetStructure(
        kMarksNode, kMarksValue,
        oru::anydescrptr_holder_t<>(&empty, IpmNewsAllMarksData_SerObjTraits::descriptor, nullptr)));
    value->Lock();
    const IpmNewsAllMarksData* data = value->Get().get<IpmNewsAllMarksData>();
    // The size is copied out while the structure is locked; data must not be used after Unlock.
    const uint32_t n = data != nullptr && !data->usersData.empty() ? data->usersData[0].markLists[kMarkRead].contentList.size() : 0;
    value->Unlock();
    return n;
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }

  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  std::vector<oru::objptr_t<oru::IObject>> host_services;
  product_platform::test::LogicTestSetting setting;
  ContentServiceDouble content;
  RecordingServiceManager manager;
  IpmUserPreferencesSettings stored;
  IpmNewsAllMarksData empty;
  EventsDouble events;
  std::vector<product_platform::ILogic*> made_logics;
  IpmUserPreferencesPersistentStorageLogic* logic = nullptr;
};

TEST(IpmUserPreferencesStorageRecordTest, NamesItsInterfaces) {
  const auto& r = kIpmUserPreferencesStorageRegistration;
  EXPECT_EQ(r.clsid, 0x26245176u);
  // Exactly two required and five published ids are compared, in order. A change of order fails
  // here just like a changed id.
  EXPECT_EQ(std::vector<uint32_t>(r.requiredInterfaces, r.requiredInterfaces + 2),
            (std::vector<uint32_t>{0x656DB87A, 0xE2E06DE0}));
  EXPECT_EQ(std::vector<uint32_t>(r.publishedInterfaces, r.publishedInterfaces + 5),
            (std::vector<uint32_t>{0x709B63B9, 0xBE3AF8B9, 0x2428FF49, 0x88DE9952, 0x579D64EC}));
}

TEST_F(IpmUserPreferencesStorageTest, AReadMarkIsKeptCountedAndAnnounced) {
  ASSERT_EQ(Storage()->Mark(kUser, oru::string8_t("a"), kMarkRead), 0);
  EXPECT_TRUE(Read("a"));
  EXPECT_EQ(Count("a"), 1u);
  // The change is announced before the expiration. A mark without an end reports kNoEndTime as the
  // next one.
  EXPECT_EQ(events.log, (std::vector<std::string>{"changed", "expiration " + std::to_string(kNoEndTime)}));

  // Marked already: nothing changes, nobody hears.
  ASSERT_EQ(Storage()->Mark(kUser, oru::string8_t("a"), kMarkRead), 0);
  EXPECT_EQ(Count("a"), 1u);
  EXPECT_EQ(events.log.size(), 2u);

  // A new logic over the same registry reads the marks.
  IIpmUserPreferencesStorage* again = Make();
  EXPECT_TRUE(Read("a", again));
}

TEST_F(IpmUserPreferencesStorageTest, TimedMarksRunOutAndAreRenewed) {
  // The end lies one second before now. The mark is accepted and stored although it never reads as
  // set.
  ASSERT_EQ(Storage()->MarkUntil(kUser, oru::string8_t("past"), kMarkRead, kNow - kSecond), 0);
  EXPECT_FALSE(Read("past"));
  ASSERT_EQ(Storage()->MarkUntil(kUser, oru::string8_t("past"), kMarkRead, kNow + 60 * kSecond), 0);
  EXPECT_TRUE(Read("past"));
  // The expired mark counted as the first and its renewal as the second. Marking again while a
  // mark is still valid, as in the test above, leaves the count at 1.
  EXPECT_EQ(Count("past"), 2u);
  EXPECT_EQ(events.log.back(), "expiration " + std::to_string(kNow + 60 * kSecond));

  // A mark ending exactly now reads as unread, yet is the next expiration.
  ASSERT_EQ(Storage()->MarkUntil(kUser, oru::string8_t("now"), kMarkRead, kNow), 0);
  // The end time itself is already outside the mark: it holds only while now is less than the end.
  EXPECT_FALSE(Read("now"));
  uint64_t next = 0;
  EXPECT_EQ(logic->GetNextMarkExpiration(&next), 0);
  // Of the two ends, kNow and kNow + 60 seconds, the earlier one is given.
  EXPECT_EQ(next, kNow);

  // The step is in milliseconds: two minutes, which is past the 60 seconds of the renewed mark.
  // Both marks have then ended, and ended marks are no longer offered as the next expiration.
  clock.Advance(120'000);
  EXPECT_FALSE(Read("past"));
  EXPECT_EQ(logic->GetNextMarkExpiration(&next), 1);
  EXPECT_EQ(next, kNoEndTime);
}

TEST_F(IpmUserPreferencesStorageTest, WithoutTimedMarksThereIsNoNextExpiration) {
  // Starts at 0 to show that kNoEndTime is written even though the call answers 1 rather than 0.
  uint64_t next = 0;
  EXPECT_EQ(logic->GetNextMarkExpiration(&next), 1);
  EXPECT_EQ(next, kNoEndTime);
  ASSERT_EQ(Storage()->Mark(kUser, oru::string8_t("a"), kMarkRead), 0);
  // A mark without an end is no expiration, so the answer is the same as with no marks at all.
  EXPECT_EQ(logic->GetNextMarkExpiration(&next), 1);
  EXPECT_EQ(next, kNoEndTime);
  EXPECT_EQ(setting.CountContaining("Next mark expiration is at "), 2u);
}

TEST_F(IpmUserPreferencesStorageTest, MarksOfOtherTypesFireNothing) {
  // The same id is used for each type on purpose: the types have separate lists, so none of these
  // marks makes the content read, and only read marks raise events.
  for (const uint32_t type : {kMarkAccepted, kMarkShown, kMarkRemoved}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(Storage()->Mark(kUser, oru::string8_t("a"), type), 0);
    bool marked = false;
    EXPECT_EQ(Storage()->IsMarked(kUser, oru::string8_t("a"), type, &marked), 0);
    EXPECT_TRUE(marked);
  }
  EXPECT_FALSE(Read("a"));
  EXPECT_TRUE(events.log.empty());
}

TEST_F(IpmUserPreferencesStorageTest, AStoredStructureOfAnotherTypeIsRefused) {
  // Another logic left a structure of its own under the same value.
  const oru::objptr_t<bl::IPersistentStructure> foreign(storage->GetStructure(
      kMarksNode, kMarksValue, oru::anydescrptr_holder_t<>(&empty, IpmNewsAllMarksData_SerObjTraits::descriptor, nullptr)));
  NewsItem other;
  other.contentId = "x";
  // Success is tested with GE because codes above 0 are not failures; failures are negative, which
  // the LT below relies on.
  ASSERT_GE(foreign->Set(oru::anydescrptr_holder_t<>(&other, NewsItem_SerObjTraits::descriptor, nullptr)), 0);
  bool marked = true;
  EXPECT_LT(Storage()->IsMarked(kUser, oru::string8_t("a"), kMarkRead, &marked), 0);
  EXPECT_GE(setting.CountContaining("Got unexpected type of serializable object from persistent data"), 1u);
}

// The 101st read mark starts a clean-up that drops marks whose content is no longer among the
// current news. It may drop something only if the content service gave a usable list; with no
// content, empty lists or a failed read, the old marks all stay.
TEST_F(IpmUserPreferencesStorageTest, TheCleanUpKeepsCurrentNewsAndTheNewMark) {
  struct Case {
    const char* name;
    oru::result_t news;
    oru::result_t security;
    bool with_ids;
    uint32_t kept;  // entries of the list after the 101st mark
  };
  const Case cases[] = {
      {"news answered", 0, 1, true, 2},
      {"no content at all", 1, 1, true, 101},
      {"empty answers", 0, 0, false, 101},
      {"failed read", oru::eAccessDenied, 0, true, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One logic and one storage serve all cases, so the marks of the case before are overwritten
    // with an empty structure. Otherwise the ids would count as marked already and the list would
    // not start from zero.
    IpmNewsAllMarksData reset;
    const oru::objptr_t<bl::IPersistentStructure> value(storage->GetStructure(
        kMarksNode, kMarksValue, oru::anydescrptr_holder_t<>(&empty, IpmNewsAllMarksData_SerObjTraits::descriptor, nullptr)));
    ASSERT_GE(value->Set(oru::anydescrptr_holder_t<>(&reset, IpmNewsAllMarksData_SerObjTraits::descriptor, nullptr)), 0);
    content.answers = {{serids::kNewsItem, c.news}, {serids::kSecurityNews, c.security}};
    content.ids.clear();
    if (c.with_ids) content.ids[serids::kNewsItem] = {"id5"};
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(Storage()->Mark(kUser, oru::string8_t(("id" + std::to_string(i)).c_str()), kMarkRead), 0);
    }
    // At exactly 100 marks nothing has been dropped yet; the next mark passes the limit.
    EXPECT_EQ(ReadMarks(), 100u);
    ASSERT_EQ(Storage()->Mark(kUser, oru::string8_t("new"), kMarkRead), 0);
    EXPECT_EQ(ReadMarks(), c.kept);
    EXPECT_TRUE(Read("new"));
    EXPECT_TRUE(Read("id5"));
    // id6 is not in the current news, so it is lost in the cleaning case alone, while id5 survives
    // in each.
    EXPECT_EQ(Read("id6"), c.kept != 2);
  }
}

TEST_F(IpmUserPreferencesStorageTest, SwitchesComeFromTheHandedOverSettings) {
  // All switches start off, so the true values below must have been written by the call; without
  // stored settings everything is enabled.
  IpmNewsSettings switches{false, false, false};
  EXPECT_EQ(logic->GetSystemGlobalSettings(&switches), 0);
  EXPECT_TRUE(switches.enableNews && switches.enableSimpleNews && switches.enableSecurityNews);
  EXPECT_EQ(Storage()->GetUserSettings(kUser, &switches), 0);
  EXPECT_TRUE(switches.enableNews && switches.enableSimpleNews && switches.enableSecurityNews);

  // A change goes through the service manager and shows once it hands the
  // stored settings back.
  ASSERT_EQ(Storage()->SetUserSettings(kUser, IpmNewsSettings{true, false, true}), 0);
  EXPECT_EQ(manager.updated, (std::vector<oru::clsid_t>{0x26245176}));
  EXPECT_EQ(manager.initiators, (std::vector<uint32_t>{1}));
  EXPECT_EQ(Storage()->GetUserSettings(kUser, &switches), 0);
  EXPECT_TRUE(switches.enableSimpleNews);
  ASSERT_EQ(stored.userSettings.size(), 1u);
  IIpmUserPreferencesSettingsHolder* holder = logic;
  ASSERT_EQ(holder->SetSettings(&stored), 0);
  EXPECT_EQ(Storage()->GetUserSettings(kUser, &switches), 0);
  EXPECT_FALSE(switches.enableSimpleNews);
  // The one entry comes from SetSettings; the setter before it announced nothing.
  EXPECT_EQ(events.log, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(setting.CountContaining("SetSettings new value: "), 1u);
  EXPECT_TRUE(Traced(700,
                     "SetSettings new value: {\"userSettings\":[{\"userSid\":\"S-1-5-21-1\",\"settings\":{"
                     "\"enableNews\":true,\"enableSimpleNews\":false,\"enableSecurityNews\":true}}],"
                     "\"defaultUserSettings\":{\"enableNews\":true,\"enableSimpleNews\":true,"
                     "\"enableSecurityNews\":true},\"systemGlobalSettings\":{\"enableNews\":true,"
                     "\"enableSimpleNews\":true,\"enableSecurityNews\":true}}"));
  // A user without an entry gets the default user settings, not those of another user.
  EXPECT_EQ(Storage()->GetUserSettings(oru::string8_t("S-other"), &switches), 0);
  EXPECT_TRUE(switches.enableSimpleNews);

  // Removes the user's entry instead of writing default values into it, which is why the stored
  // list is empty afterwards.
  ASSERT_EQ(Storage()->ResetUserSettings(kUser), 0);
  ASSERT_EQ(holder->SetSettings(&stored), 0);
  EXPECT_TRUE(stored.userSettings.empty());
  EXPECT_EQ(Storage()->GetUserSettings(kUser, &switches), 0);
  EXPECT_TRUE(switches.enableSimpleNews);

  // Construct replaces the copy without telling anyone.
  IpmUserPreferencesSettings constructed;
  constructed.systemGlobalSettings.enableNews = false;
  IIpmUserPreferencesSettingsInit* init = logic;
  ASSERT_EQ(init->SetInitialSettings(&constructed), 0);
  EXPECT_EQ(logic->GetSystemGlobalSettings(&switches), 0);
  EXPECT_FALSE(switches.enableNews);
  // One entry for each of the two SetSettings calls and none for SetInitialSettings.
  EXPECT_EQ(events.log.size(), 2u);
}

TEST_F(IpmUserPreferencesStorageTest, ARefusedUpdateIsTheCallersFailure) {
  manager.failure = oru::eAccessDenied;
  EXPECT_EQ(logic->SetSystemGlobalSettings(IpmNewsSettings{false, false, false}), oru::eAccessDenied);
  IpmNewsSettings switches;
  // The refused change did not reach the logic's copy, so news is still enabled.
  EXPECT_EQ(logic->GetSystemGlobalSettings(&switches), 0);
  EXPECT_TRUE(switches.enableNews);
}

TEST_F(IpmUserPreferencesStorageTest, TheUserObjectForwardsWithItsSid) {
  oru::objptr_t<IIpmUserNewsPreferences> user;
  // The returned object is bound to kUser, so its methods take no user. The Read check below asks
  // the logic for kUser and thereby proves that the right sid was passed on.
  ASSERT_EQ(logic->GetUserPreferences(kUser, user.put()), 0);
  ASSERT_EQ(user->MarkIpmContentAsShown(oru::string8_t("s")), 0);
  ASSERT_EQ(user->MarkIpmContentAsReadUntil(oru::string8_t("r"), kNow + kSecond), 0);
  bool shown = false;
  // Starts true, so the false expected below must have been written.
  bool removed = true;
  uint32_t count = 0;
  EXPECT_EQ(user->IsIpmContentShown(oru::string8_t("s"), &shown), 0);
  EXPECT_EQ(user->IsIpmContentRemoved(oru::string8_t("s"), &removed), 0);
  EXPECT_EQ(user->GetIpmContentReadCount(oru::string8_t("r"), &count), 0);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(removed);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(Read("r"));
  void* other = reinterpret_cast<void*>(1);
  // This is the first id the logic publishes. The user object does not answer to it, so a caller
  // cannot get from one user's preferences to the storage of all users.
  EXPECT_EQ(user->QueryInterface(0x709B63B9, &other), oru::eNoInterface);
}

}  // namespace
}  // namespace ipm
