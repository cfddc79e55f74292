/*
 * Tests the notification settings service in three settings: alone against doubles, in an upgrade
 * between settings sources, and created by the real host over a registry in a temporary folder. In
 * the first, a change goes from the service to ManagerDouble, which runs the service's modifier on
 * a copy and hands the result back through SetSettings; the tests then read the service's state,
 * the manager's stored copy and the trace lines. The upgrade tests extend the same fixture with
 * two sources and a target. Notifications to subscribers wait in a fake thread pool until a test
 * runs it.
 */
#include "ui_bridge/notification_settings_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/bl_service_locator.h"
#include "core/framework/factory_container.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_context.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/bl_settings.h"
#include "doubles/counting_allocator.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/object_impl.h"

namespace ui_bridge {
namespace {

using product_platform::ThreadPoolImpl;
using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

constexpr uint32_t kVpnId = 0x000400D7;
constexpr uint32_t kWifiId = 0x00030964;
constexpr uint32_t kPortalId = 0x0004002E;
// Must stay out of Defaults(), because the not-found cases depend on no entry having this id.
constexpr uint32_t kUnknownId = 0x00012345;

std::string Line(const std::string& text) { return "bl\t[NotificationSettingsService]\t" + text; }

// The mask fields and the value keep their defaults; a test that needs them sets them on
// entries.back() afterwards.
NotificationSettingsEntry Entry(uint32_t id, uint8_t tray, uint8_t sound) {
  NotificationSettingsEntry entry;
  entry.id = id;
  entry.tray = tray;
  entry.sound = sound;
  return entry;
}

// Three entries, shown in the tray and silent. The tests count on this start: no entry is hidden,
// so the hidden count begins at 0, and a sound query for kWifiId answers false.
NotificationSettings Defaults() {
  NotificationSettings settings;
  for (const uint32_t id : {kVpnId, kWifiId, kPortalId}) settings.entries.push_back(Entry(id, 1, 0));
  return settings;
}

// Returns a pointer into the given settings, valid only while they live and their entries are not
// changed, or null if the id is absent. The tests dereference the result directly, so they ask
// only for ids that must be present.
const NotificationSettingsEntry* Find(const NotificationSettings& settings, uint32_t id) {
  for (const NotificationSettingsEntry& e : settings.entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// The host's service manager as the service sees it: applies modifications
// to its stored copy and hands the result back through SetSettings.
class ManagerDouble final : public oru::UncountedObjectImpl<IServiceManager> {
 public:
  oru::result_t UpdateServiceSettings(oru::clsid_t clsid, uint32_t initiator, IServiceSettingsModifier* modifier,
                                      uint32_t* revision) override {
    // Recorded before the modifier runs, so refused updates count as well. The unknown-id test
    // relies on this when it expects one more call although nothing is stored.
    calls.emplace_back(clsid, initiator);
    // The modifier works on a copy, so whatever it did before refusing is thrown away with the
    // copy.
    NotificationSettings copy = stored;
    const oru::result_t rc = modifier->Modify(&copy, serid);
    // Any nonzero code ends the update, not only a negative one: stored, the revision and the
    // service then stay as they were, and the caller gets the modifier's code.
    if (rc != 0) return rc;
    stored = copy;
    *revision = ++m_revision;
    // Calls back into the service while the service's own call to UpdateServiceSettings is still
    // on the stack. The service's state changes here, not in the modifier.
    return service->SetSettings(&copy);
  }
  oru::result_t FlushServiceSettings() override { return oru::sOk; }
  oru::result_t GetServiceSettings(const char16_t*, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SetServiceSettings(const char16_t*, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetServiceDefaultConfig(const char16_t*, ServiceDefaultConfig*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetServiceSettings(oru::clsid_t, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t GetServiceList(oru::iid_t, ServiceList*) override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t Reserved16() override { return oru::eNotImplemented; }
  oru::result_t Reserved17() override { return oru::eNotImplemented; }

  // Not owned. Make() points it at the current instance, and it has to be set before an update
  // succeeds, since UpdateServiceSettings dereferences it.
  INotificationServiceSettings* service = nullptr;
  NotificationSettings stored = Defaults();
  // The type id handed to Modify. A test puts a foreign value here to make the modifier refuse the
  // settings.
  oru::types::serid_t serid = kNotificationSettingsSerId;
  std::vector<std::pair<oru::clsid_t, uint32_t>> calls;

 protected:
  // The double is a member of the fixture, so its lifetime ends with the fixture and not through a
  // release.
  void DeleteThis() override {}

 private:
  uint32_t m_revision = 0;
};

// Counts the reset notifications, so a test can tell a reset that is still queued from one that
// was delivered.
class ResetSink final : public oru::UncountedObjectImpl<INotificationSettingsResetEvents> {
 public:
  void OnNotificationSettingsReset() override { ++resets; }
  uint32_t resets = 0;

 protected:
  void DeleteThis() override {}
};

class NotificationSettingsServiceTest : public ::testing::Test {
 protected:
  // The order matters: the thread pool is created from the locator, so its factory is provided
  // first, and the storage is opened only after its components are registered. Make() comes last,
  // when the manager, pool and storage are in place.
  NotificationSettingsServiceTest() {
    setting.locator.Provide(IServiceManager::iid, &manager);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(ThreadPoolImpl::Create(&setting.locator));
    // The persistent storage over a registry of its own.
    EXPECT_EQ(oru_host::RegisterStorageComponents(*storage_host, folder.path()), 0);
    bl::IPersistentStorage* opened = nullptr;
    EXPECT_EQ(bl::OpenPersistentStorage(storage_host.get(), &opened), 0);
    storage.attach(opened);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    Make();
  }
  ~NotificationSettingsServiceTest() override {
    // Queued work is dropped first, then the service is released, and only then does the core lose
    // its thread pool.
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
  }

  // The service as the host makes it: the initial settings handed over.
  void Make(const NotificationSettings& initial = Defaults()) {
    // The constructor has already made one service; a test that calls Make() again with other
    // initial settings replaces it, and the old instance gives up its reference here.
    if (logic != nullptr) logic->Release();
    product_platform::ILogic* made = nullptr;
    kNotificationSettingsServiceRegistration.creator(&made, setting.context);
    logic = static_cast<NotificationSettingsService*>(made);
    logic->AcquireDependencies();
    manager.service = logic;
    // The manager starts from the same settings as the service; otherwise the next update would
    // modify a different copy and push that over the service's state.
    manager.stored = initial;
    // The service looks at the installer's sound preference during this call, so a test that wants
    // it seen here must write it before calling Make().
    ASSERT_EQ(static_cast<INotificationInitialSettings*>(logic)->SetInitialSettings(&initial), 0);
  }
  INotificationSettings* Settings() { return logic; }
  INotificationSettingsControl* Control() { return logic; }
  // Reads the service's own state rather than manager.stored, so a check on it also shows that an
  // update was handed back.
  NotificationSettings Current() {
    NotificationSettings current;
    EXPECT_EQ(static_cast<INotificationServiceSettings*>(logic)->GetSettings(&current), 0);
    return current;
  }
  std::pair<oru::result_t, bool> Enabled(uint32_t id, uint32_t kind) {
    // Starts as true so that an untouched answer is visible. For kind 3 the service returns 0 and
    // leaves the flag alone, so the pair is {0, true} even though the entry is silent.
    bool enabled = true;
    const oru::result_t rc = Settings()->IsEnabled(id, kind, &enabled);
    return {rc, enabled};
  }
  // Plays the installer's part by writing the sound preference to persistent storage. Node, name
  // and third argument match those in EnableSounds(), which reads the value back to show whether
  // the service consumed it.
  void SetEnableSounds(uint32_t value) {
    oru::objptr_t<bl::IPersistentValue> stored(
        storage->GetValue(kNotificationSettingsNode, kEnableSoundsValue, oru::variant_t(kEnableSoundsNotSet)));
    stored->Set(oru::variant_t(value));
  }
  uint32_t EnableSounds() {
    oru::objptr_t<bl::IPersistentValue> stored(
        storage->GetValue(kNotificationSettingsNode, kEnableSoundsValue, oru::variant_t(kEnableSoundsNotSet)));
    return stored->Get().get<uint32_t>();
  }
  // Fires the event at the sinks registered on the bus, so it reaches the service only through the
  // service's own subscription.
  void PostInstall() {
    product_platform::FireEvent(bus[IPostInstallEvents::iid], &IPostInstallEvents::OnPostInstall, 0u);
  }

  LogicTestSetting setting;
  ManagerDouble manager;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::test::TempFolder folder;
  // A locator apart from setting.locator, used only to open the storage; its log callback discards
  // the lines, so they do not mix with the trace that the tests search.
  oru::objptr_t<oru_host::ServiceLocator> storage_host =
      oru_host::CreateMinimalLocator(0, [](uint32_t, std::string_view) {});
  oru::objptr_t<bl::IPersistentStorage> storage;
  // Built during member initialisation, so the event sources are already in place when the
  // constructor body creates the service that subscribes to them.
  EventBus bus{
      setting.locator,
      {bl_lib::IDelayedStartupEvents::iid, IPostInstallEvents::iid, bl_lib::IProductSettingsSetEvents::iid,
       bl_lib::IProductSettingsChangedEvents::iid, ITaskSettingsChangedEvents::iid, INotifySettingsChangedEvents::iid}};
  // Holds one reference, released by the destructor or by the next Make().
  NotificationSettingsService* logic = nullptr;
};

TEST_F(NotificationSettingsServiceTest, TheRecordAndTheInterfacesItAnswers) {
  const auto& record = kNotificationSettingsServiceRegistration;
  EXPECT_EQ(record.clsid, 0x2EF97D68u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.requiredInterfaces), bl_test::Ids{0xE2E06DE0}));
  EXPECT_EQ(std::vector<uint32_t>(record.publishedInterfaces, record.publishedInterfaces + 3),
            (std::vector<uint32_t>{0xDDF6F081, 0x87032094, 0xE27752AF}));
  EXPECT_EQ(std::vector<uint32_t>(record.subscribedEvents, record.subscribedEvents + 6),
            (std::vector<uint32_t>{0xBD759B4F, 0x84E07622, 0xA6711ADA, 0x7974AD5F, 0x1089CD62, 0xE0B508C7}));
  for (const oru::iid_t iid :
       {0xDDF6F081u, 0x87032094u, 0xE27752AFu, 0xAA7723D8u, 0x39BC04B7u, 0x579C851Eu, 0x5E3E5217u}) {
    void* raw = nullptr;
    ASSERT_EQ(logic->QueryInterface(iid, &raw), 0) << std::hex << iid;
    // A successful QueryInterface hands out a reference, which has to be given back for each iid
    // in the loop.
    static_cast<oru::IObject*>(raw)->Release();
  }
  for (const oru::iid_t e : {0xBD759B4Fu, 0x84E07622u, 0xA6711ADAu, 0x7974AD5Fu, 0x1089CD62u, 0xE0B508C7u}) {
    // Exactly one sink per event: 0 would be a missed subscription, and 2 would make the service
    // handle an event twice.
    EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  }
  const oru::objptr_t<INotificationSettings> provided(
      static_cast<INotificationSettingsProvider*>(logic)->GetNotificationSettings(0xFFFFFFF0));
  EXPECT_EQ(provided.get(), Settings());
}

TEST_F(NotificationSettingsServiceTest, IsEnabledAnswersPerKindFromTheEntryAndTheSwitches) {
  NotificationSettings initial = Defaults();
  // An entry opposite to the defaults: hidden, sounding and with mask4 set, while mask8 stays 0.
  // Its id 0x00010001 is 65537 in decimal, which is how the trace line below spells it.
  initial.entries.push_back(Entry(0x00010001, 0, 1));
  initial.entries.back().mask4 = 1;
  Make(initial);
  struct Case {
    const char* name;
    uint32_t id;
    uint32_t kind;
    oru::result_t rc;
    bool enabled;
  };
  const Case cases[] = {
      {"unknown id, tray", kUnknownId, 2, oru::eNotFound, false},
      {"unknown id, sound", kUnknownId, 1, oru::eNotFound, false},
      {"unknown id, mask 4", kUnknownId, 4, oru::eNotFound, false},
      {"shown in the tray", kWifiId, 2, 0, true},
      {"silent entry", kWifiId, 1, 0, false},
      {"hidden entry", 0x00010001, 2, 0, false},
      {"sounding entry", 0x00010001, 1, 0, true},
      {"mask 4", 0x00010001, 4, 0, true},
      {"mask 8", 0x00010001, 8, 0, false},
      {"another kind leaves the answer", kWifiId, 3, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Enabled(c.id, c.kind), std::make_pair(c.rc, c.enabled)) << c.name;
  }
  EXPECT_TRUE(setting.HasLine(300, Line("Notification " + std::to_string(kUnknownId) + " is unknown")));
  EXPECT_TRUE(setting.HasLine(700, Line("Sound notification " + std::to_string(kWifiId) + " is turned off")));
  EXPECT_TRUE(setting.HasLine(700, Line("Tray notification 65537 is turned off")));

  // The master switches come last.
  ASSERT_EQ(Control()->SetNotificationsEnabled(false), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("SetNotificationsEnabled: 'hide' was set")));
  // The entry itself still has tray at 1; the switch overrides it. The call still succeeds,
  // because the id is known.
  EXPECT_EQ(Enabled(kWifiId, 2), std::make_pair(oru::sOk, false));
  ASSERT_EQ(Control()->SetNotificationsEnabled(false), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("SetNotificationsEnabled: state is already set")));
  // Starts nonzero, so the 0 checked at the end must have been written by the service.
  uint32_t value = 1;
  EXPECT_EQ(Settings()->GetNotificationValue(kUnknownId, &value), oru::eNotFound);
  EXPECT_EQ(Settings()->GetNotificationValue(kWifiId, &value), 0);
  EXPECT_EQ(value, 0u);
}

TEST_F(NotificationSettingsServiceTest, SetVisibilityIsAModificationByTheUserHandedBack) {
  // Turns the sound on first. Without this the entry's sound would already be 0, and the check
  // after the next call could not tell whether mask 3 cleared it.
  EXPECT_EQ(Settings()->SetVisibility(kWifiId, 1, true), 0);
  EXPECT_EQ(Enabled(kWifiId, 1), std::make_pair(oru::sOk, true));
  // Drops the lines of the first call, so those found below come from the second.
  setting.tracer.ClearRecords();
  // The second argument is a set of bits here: 3 is 1 (sound) plus 2 (tray), so one call takes the
  // entry from tray 1, sound 1 to 0 and 0.
  EXPECT_EQ(Settings()->SetVisibility(kWifiId, 3, false), 0);
  EXPECT_EQ(manager.calls.back(), std::make_pair(oru::clsid_t{0x2EF97D68}, uint32_t{1}));
  EXPECT_TRUE(setting.HasLine(700, Line("Notification settings updated")));
  EXPECT_TRUE(setting.HasLine(700, Line("Set isEnabled = 0 for sink mask 3")));
  EXPECT_TRUE(setting.HasLine(700, Line("SetVisibility: 'hide' in tray for: " + std::to_string(kWifiId) + " was set")));
  const NotificationSettings current = Current();
  EXPECT_EQ(Find(current, kWifiId)->tray, 0u);
  EXPECT_EQ(Find(current, kWifiId)->sound, 0u);
  EXPECT_EQ(Find(manager.stored, kWifiId)->tray, 0u);
  EXPECT_EQ(Enabled(kWifiId, 2), std::make_pair(oru::sOk, false));

  // The tray flag is already 0, so this succeeds and only traces that there is nothing to change.
  EXPECT_EQ(Settings()->SetVisibility(kWifiId, 2, false), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("SetVisibility: state for " + std::to_string(kWifiId) + " already set")));
  // 4, 8 and 16 are set in one call, and the last of them is read back.
  EXPECT_EQ(Settings()->SetVisibility(kWifiId, 4 | 8 | 16, true), 0);
  EXPECT_EQ(Enabled(kWifiId, 16), std::make_pair(oru::sOk, true));
}

TEST_F(NotificationSettingsServiceTest, SetVisibilityOfAnUnknownIdStoresNothing) {
  const size_t updates = manager.calls.size();
  EXPECT_EQ(Settings()->SetVisibility(kUnknownId, 3, false), oru::sFalse);
  // The request does reach the manager; it is the modifier that finds no entry and returns a
  // nonzero code, which stops the update before SetSettings.
  EXPECT_EQ(manager.calls.size(), updates + 1);
  EXPECT_TRUE(setting.HasLine(300, Line("SetVisibility: settings not found")));
  EXPECT_FALSE(setting.HasLine(700, Line("Notification settings updated")));
  EXPECT_EQ(Enabled(kWifiId, 2), std::make_pair(oru::sOk, true));
}

TEST_F(NotificationSettingsServiceTest, ResetAllHiddenShowsEveryEntryThenTellsTheSubscribers) {
  ASSERT_EQ(Settings()->SetVisibility(kVpnId, 2, false), 0);
  ASSERT_EQ(Settings()->SetVisibility(kPortalId, 2, false), 0);
  uint32_t hidden = 0;
  ASSERT_EQ(Control()->GetHiddenCount(&hidden), 0);
  EXPECT_EQ(hidden, 2u);
  // Subscribed after the two SetVisibility calls and before the reset.
  ResetSink sink;
  ASSERT_EQ(static_cast<INotificationSettingsResetSubscription*>(logic)->Subscribe(&sink), 0);
  ASSERT_EQ(Control()->ResetAllHidden(), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("ResetAllHidden called")));
  ASSERT_EQ(Control()->GetHiddenCount(&hidden), 0);
  EXPECT_EQ(hidden, 0u);
  EXPECT_EQ(sink.resets, 0u) << "told asynchronously";
  // Runs the queued notification. Before this the entries are already visible again, but the
  // subscriber has not been told.
  pool.RunAll();
  EXPECT_EQ(sink.resets, 1u);
  // The sink is a local, while the service lives until the fixture is destroyed, so the
  // subscription has to end inside the test.
  ASSERT_EQ(static_cast<INotificationSettingsResetSubscription*>(logic)->Unsubscribe(&sink), 0);
}

TEST_F(NotificationSettingsServiceTest, TheInstallersSoundPreferenceIsAppliedOnce) {
  // The fixture has already made the service, so the initial settings did not see this value; only
  // the event below can apply it.
  SetEnableSounds(0);
  PostInstall();
  EXPECT_TRUE(setting.HasLine(700, Line("Apply installation settings")));
  EXPECT_TRUE(setting.HasLine(700, Line("Set sound enabled: 'no'")));
  EXPECT_EQ(Current().soundsEnabled, 0u);
  // The value was consumed, which is why the second event below finds no preference and asks the
  // manager for no update.
  EXPECT_EQ(EnableSounds(), 0xFFFFFFFFu);
  const size_t updates = manager.calls.size();
  PostInstall();
  EXPECT_EQ(manager.calls.size(), updates) << "a second event changes nothing";
  EXPECT_EQ(Current().soundsEnabled, 0u);
}

TEST_F(NotificationSettingsServiceTest, InitialSettingsTakeTheInstallersSoundPreference) {
  SetEnableSounds(0);
  Make();
  EXPECT_EQ(Current().soundsEnabled, 0u);
  // Unlike the post-install event, the initial settings only read the preference. It stays in
  // storage for a later event or upgrade to apply and consume.
  EXPECT_EQ(EnableSounds(), 0u) << "not consumed by the initial settings";
  EXPECT_EQ(static_cast<INotificationInitialSettings*>(logic)->SetInitialSettings(nullptr), oru::eInvalidArgument);
  // The trace text contains the source position of the failed check in the service, so this number
  // has to follow when that code moves. The same holds for the similar checks below.
  EXPECT_EQ(setting.CountContaining("notification_settings:129(settings),(bool) failed: result = false"), 1u);
  EXPECT_EQ(static_cast<INotificationServiceSettings*>(logic)->SetSettings(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(setting.CountContaining("notification_settings:121(settings),(bool) failed: result = false"), 1u);
}

TEST_F(NotificationSettingsServiceTest, TheModifierEditsOnlyNotificationSettings) {
  // A type id other than that of the notification settings. The modifier refuses, and its code
  // passes through the manager and SetVisibility unchanged.
  manager.serid = 0x12345678;
  EXPECT_EQ(Settings()->SetVisibility(kWifiId, 2, false), kServiceSettingsNotSupported);
  EXPECT_EQ(setting.CountContaining("notification_settings:253(serviceManager->UpdateServiceSettings("), 1u);
  EXPECT_EQ(Enabled(kWifiId, 2), std::make_pair(oru::sOk, true));

  // The service is already running, so the failure below shows that the manager is looked up when
  // a change is made. It comes back as an error code and not as an exception.
  setting.locator.Provide(IServiceManager::iid, nullptr);
  EXPECT_LT(Settings()->SetVisibility(kWifiId, 2, false), 0);
  EXPECT_EQ(setting.CountContaining("At notification_settings(249)"), 1u);
}

TEST(NotificationSettingsDescriptorTest, ThePublishedDescriptorCarriesTheSettingsThroughTheHostsSerializer) {
  const auto provider = oru_host::MetaInfoProvider::Create();
  const oru::SerObjDescriptor* descriptor = nullptr;
  ASSERT_EQ(provider->GetMetaInfo(0x1361ADB6, &descriptor), 0);
  // The same pointer, not just an equal descriptor: the provider must hand out the one that the
  // settings type itself uses.
  EXPECT_EQ(descriptor, oru::SerObjDescriptorImpl<NotificationSettings>::GetDescriptor());
  NotificationSettings settings;
  // The fields set here get distinct, mostly nonzero values, so a field lost in the round trip
  // would show in what is read back.
  settings.soundsEnabled = 0;
  settings.entries.push_back(Entry(kWifiId, 0, 1));
  settings.entries.back().mask16 = 1;
  settings.entries.back().value = 5;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(oru_host::binary_format::Write(&settings, descriptor, provider.get(), &bytes), 0);
  NotificationSettings read;
  oru::test::CountingAllocator allocator;
  ASSERT_EQ(oru_host::binary_format::Read(bytes.data(), bytes.size(), &read, descriptor, provider.get(), &allocator),
            0);
  EXPECT_EQ(read.notificationsEnabled, 1u);
  EXPECT_EQ(read.soundsEnabled, 0u);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].id, kWifiId);
  EXPECT_EQ(read.entries[0].sound, 1u);
  EXPECT_EQ(read.entries[0].mask16, 1u);
  EXPECT_EQ(read.entries[0].value, 5u);
}

// --- the upgrade ---------------------------------------------------------------

ServiceNameList Names(std::initializer_list<const char16_t*> names) {
  ServiceNameList list;
  for (const char16_t* n : names) list.push_back(oru::string16_t(n));
  return list;
}

// A source of settings by name, and its view of the older framework's
// profiles.
class SourceDouble final : public oru::UncountedObjectImpl<IUpgradeSettingsSource, IUpgradeProfilesSource> {
 public:
  // The list of names and the settings themselves are independent: GetServiceSettings answers for
  // the service's name even if services does not contain it. The missing-name test uses this to
  // fail on the list alone.
  oru::result_t GetServiceNames(ServiceNameList* names) override {
    *names = services;
    return oru::sOk;
  }
  oru::result_t GetServiceSettings(const oru::string16_t& name, oru::anydescrptr_holder_t<>* out) override {
    if (!(name == kNotificationSettingsServiceName)) return oru::eNotFound;
    // The caller gets a clone, so the upgrade cannot change the double's settings through it. The
    // memory comes from the double's own allocator unless a test sets another.
    out->clone_from(settings, nullptr == allocator ? &fallback : allocator);
    return oru::sOk;
  }
  oru::result_t GetProfileNames(ServiceNameList* names) override {
    *names = profiles;
    return oru::sOk;
  }
  oru::result_t GetProfileSettings(const oru::string16_t& name, bv_oru::SerializablePtr* out) override {
    // Listing "Product" in profiles is not enough; without a product object the lookup still
    // fails.
    if (!(name == u"Product") || product == nullptr) return oru::eNotFound;
    return out->Assign(product, false);
  }
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }

  // Both lists start empty, so an untouched SourceDouble stands for a system with nothing to
  // upgrade from.
  ServiceNameList services;
  ServiceNameList profiles;
  NotificationSettings settings;
  cSerializable* product = nullptr;
  oru::IAllocator* allocator = nullptr;

 protected:
  void DeleteThis() override {}

 private:
  oru::test::CountingAllocator fallback;
};

class TargetDouble final : public oru::UncountedObjectImpl<IUpgradeSettingsTarget> {
 public:
  oru::result_t SetServiceSettings(const oru::string16_t& name, const oru::anydescrptr_holder_t<>& settings) override {
    // Names accumulate over several upgrades in one test, while result and serid show the most
    // recent write.
    names.emplace_back(name.begin(), name.end());
    if (const auto* written = settings.get<NotificationSettings>()) result = *written;
    serid = settings.descriptor() != nullptr ? settings.descriptor()->serid : 0;
    // The write is recorded before the answer is given, so a test that makes the target fail can
    // still see what was sent.
    return answer;
  }
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }

  std::vector<std::u16string> names;
  NotificationSettings result;
  oru::types::serid_t serid = 0;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

// Adds the upgrade's three parties to the service fixture. The installation source is filled with
// the service name and the defaults; the previous source stays empty, and each test gives it what
// it needs.
class NotificationSettingsUpgradeTest : public NotificationSettingsServiceTest {
 protected:
  NotificationSettingsUpgradeTest() {
    bv_oru::SetBelvokRoot(root.Object());
    installation.services = Names({kNotificationSettingsServiceName});
    installation.settings = Defaults();
  }
  // The destructor body runs before the member root is destroyed, so no pointer to it stays set
  // for later tests.
  ~NotificationSettingsUpgradeTest() override { bv_oru::SetBelvokRoot(nullptr); }

  oru::result_t Upgrade() {
    return static_cast<ISettingsUpgrade*>(logic)->Upgrade(0, &previous, &installation, &target);
  }

  belvok_host::BelvokRoot root;
  SourceDouble previous;
  SourceDouble installation;
  TargetDouble target;
};

TEST_F(NotificationSettingsUpgradeTest, APreviousServicesSwitchesAndFlagsOverTheInstallationDefaults) {
  // The service's name comes second in the list, so it has to be searched for and not just taken
  // from the front.
  previous.services = Names({u"bl.Other", kNotificationSettingsServiceName});
  previous.settings.notificationsEnabled = 0;
  previous.settings.soundsEnabled = 0;
  previous.settings.entries.push_back(Entry(kWifiId, 0, 1));
  // This id is not among the installation's entries, so the result keeps exactly the
  // installation's three.
  previous.settings.entries.push_back(Entry(kUnknownId, 0, 1));
  ASSERT_EQ(Upgrade(), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Upgrade from previous ORU version")));
  EXPECT_EQ(target.names, (std::vector<std::u16string>{kNotificationSettingsServiceName}));
  EXPECT_EQ(target.serid, 0x1361ADB6u);
  EXPECT_EQ(target.result.notificationsEnabled, 0u);
  EXPECT_EQ(target.result.soundsEnabled, 0u);
  ASSERT_EQ(target.result.entries.size(), 3u) << "ids the installation lacks are skipped";
  EXPECT_EQ(Find(target.result, kWifiId)->tray, 0u);
  EXPECT_EQ(Find(target.result, kWifiId)->sound, 1u);
  // The previous settings had no entry for this id, so the installation's default stands.
  EXPECT_EQ(Find(target.result, kVpnId)->tray, 1u);
  // From here on the target refuses the write; Upgrade must pass on that code instead of reporting
  // success.
  target.answer = oru::eAccessDenied;
  EXPECT_EQ(Upgrade(), oru::eAccessDenied) << "the target's code";
}

TEST_F(NotificationSettingsUpgradeTest, TheOlderFrameworksProductSettingsApplyRecordByRecordChildrenFirst) {
  cBLBaseSettings product;
  product.notify.word4 = 1;  // notifications on, but the base settings' switch is off
  product.word26 = 0;
  product.notify.word6 = 1;
  cBLNotifySettingsRecord* wifi = product.notify.ids.Append();
  ASSERT_NE(wifi, nullptr);
  // An entry id is built from the group in the upper 16 bits and the number in the lower 16: group
  // 3 with number 0x964 gives 0x00030964, which is kWifiId. Below, group 4 with 0xD7 gives
  // 0x000400D7, kVpnId.
  wifi->number = 0x964;
  wifi->group = 3;
  wifi->tray = 0;
  wifi->sound = 1;
  cBLNotifySettingsRecord* child = wifi->children.Append();
  ASSERT_NE(child, nullptr);
  child->number = 0x964;  // the same id: the record itself comes after its child
  child->group = 3;
  // The child asks for tray 1, sound 0 and its parent for tray 0, sound 1, both for kWifiId. The
  // later one wins, and the expected 0 and 1 show that the parent is applied last; the other order
  // would give 1 and 0.
  child->tray = 1;
  child->sound = 0;
  child = wifi->children.Append();
  // kVpnId appears only as a child record, so its tray value of 0 in the result shows that nested
  // records are visited.
  child->number = 0xD7;
  child->group = 4;
  child->tray = 0;
  previous.profiles = Names({u"Product"});
  previous.product = &product;

  ASSERT_EQ(Upgrade(), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Upgrade from Belvok to ORU")));
  EXPECT_EQ(target.result.notificationsEnabled, 0u);
  EXPECT_EQ(target.result.soundsEnabled, 1u);
  EXPECT_EQ(Find(target.result, kWifiId)->tray, 0u);
  EXPECT_EQ(Find(target.result, kWifiId)->sound, 1u);
  EXPECT_EQ(Find(target.result, kVpnId)->tray, 0u);
  // No record names this id, so it keeps the installation's value.
  EXPECT_EQ(Find(target.result, kPortalId)->tray, 1u);

  // Only this word changes between the two upgrades: with notify.word4 at 1, the resulting switch
  // goes from 0 to 1 along with it.
  product.word26 = 1;
  ASSERT_EQ(Upgrade(), 0);
  EXPECT_EQ(target.result.notificationsEnabled, 1u);

  // A "Product" that is no base settings.
  cTaskSettings task;
  // The profile is found but has the wrong type, so the upgrade ends with an error and a single
  // failure line.
  previous.product = &task;
  EXPECT_LT(Upgrade(), 0);
  EXPECT_EQ(setting.CountContaining("bl::NotificationSettingsService::Upgrade failed: "), 1u);
}

TEST_F(NotificationSettingsUpgradeTest, AMissingInstallationNameFailsTheUpgrade) {
  installation.services = Names({u"bl.Other"});
  // Written to show that a failing upgrade leaves the preference in storage.
  SetEnableSounds(1);
  const oru::result_t rc = Upgrade();
  EXPECT_LT(rc, 0);
  EXPECT_EQ(setting.CountContaining("bl::NotificationSettingsService::Upgrade failed: "), 1u);
  EXPECT_EQ(setting.CountContaining("notification_settings(163)"), 1u);
  EXPECT_TRUE(target.names.empty());
  EXPECT_EQ(EnableSounds(), 1u) << "not consumed";
}

TEST_F(NotificationSettingsUpgradeTest, WithoutAnythingPreviousTheInstallersPreferenceApplies) {
  // The previous source has neither the service nor a profile, so nothing is written to the
  // target. The preference goes into the service's own settings instead and, unlike with the
  // initial settings, is consumed.
  SetEnableSounds(0);
  ASSERT_EQ(Upgrade(), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Apply installation settings")));
  EXPECT_TRUE(target.names.empty());
  EXPECT_EQ(Current().soundsEnabled, 0u);
  EXPECT_EQ(EnableSounds(), 0xFFFFFFFFu);
}

// --- through the host's service manager ------------------------------------------

// The service made by the host's service manager over the registry in
// `folder`, as ztr-service does it.
class ServiceThroughTheHost {
 public:
  explicit ServiceThroughTheHost(const std::string& folder) {
    // The host is made in the body, not as a member initialiser, because its callback uses lines
    // and m_mutex, which are declared after it.
    host = oru_host::CreateMinimalLocator(800, [this](uint32_t level, std::string_view line) {
      std::lock_guard lock(m_mutex);
      lines.push_back(std::to_string(level) + " " + std::string(line));
    });
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder), 0);
    host->Register(oru::IThreadPoolFactory::iid, &factory);
    host->SetModuleObjectFactory(&oruGetObjectFactory);
    bl::IPersistentStorage* opened = nullptr;
    EXPECT_EQ(bl::OpenPersistentStorage(host.get(), &opened), 0);
    persistent.attach(opened);
    core.Provide(bl::IPersistentStorage::iid, persistent.get());
    core.SetThreadPool(ThreadPoolImpl::Create(host.get()));
    context = product_platform::LogicContext::Create(&core, host.get(), nullptr, nullptr);
    container = std::make_shared<product_platform::FactoryContainer>(context);
    container->RegisterLogic(product_platform::kServiceLogicMode, &kNotificationSettingsServiceRegistration);
    // The container is published before the host is asked for the service, since the host creates
    // it through this module's object factory.
    product_platform::PublishModuleContainer(container);
    void* raw = nullptr;
    // No test code calls SetInitialSettings here; the service has its settings by the time the
    // host returns it.
    EXPECT_EQ(host->GetInterface(0, kNotificationSettingsServiceClassId, &raw), 0);
    service.attach(static_cast<oru::IObject*>(raw));
  }
  // The service goes first, while everything it was built on still exists. Unpublishing the
  // container matters beyond this object, because a second instance in the same process publishes
  // its own.
  ~ServiceThroughTheHost() {
    service.reset();
    product_platform::PublishModuleContainer(nullptr);
    container.reset();
    host->Clear();
    core.SetThreadPool(nullptr);
    core.Provide(bl::IPersistentStorage::iid, nullptr);
    persistent.reset();
    // context is a raw pointer, so its reference has to be released by hand.
    context->Release();
    pool.DropAll();
  }

  // Asks the service for another of its interfaces, so the tests use it as a client of the host
  // would and not through the class.
  template <class I>
  oru::objptr_t<I> As() {
    void* raw = nullptr;
    EXPECT_EQ(service->QueryInterface(I::iid, &raw), 0);
    return oru::objptr_t<I>(static_cast<I*>(raw));
  }
  // Counts the lines that contain the text, each at most once. The search is by substring because
  // the stored lines begin with their level.
  size_t Count(const std::string& text) {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
  }

  product_platform::test::LogicTestCore core;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::objptr_t<oru_host::ServiceLocator> host;
  oru::objptr_t<bl::IPersistentStorage> persistent;
  product_platform::LogicContext* context = nullptr;
  std::shared_ptr<product_platform::FactoryContainer> container;
  oru::objptr_t<oru::IObject> service;
  std::vector<std::string> lines;

 private:
  std::mutex m_mutex;
};

TEST(NotificationSettingsThroughTheHostTest, AChangeOutlivesTheHost) {
  oru::test::TempFolder folder;
  {
    // The inner scope destroys the first host completely before the second is built, so the folder
    // is all that carries the change over.
    ServiceThroughTheHost first(folder.path());
    const auto settings = first.As<INotificationSettings>();
    bool enabled = false;
    ASSERT_EQ(settings->IsEnabled(kWifiId, kNotificationTray, &enabled), 0) << "the host's initial settings";
    EXPECT_TRUE(enabled);
    ASSERT_EQ(settings->SetVisibility(kWifiId, 3, false), 0);
    EXPECT_EQ(first.Count("bl\t[NotificationSettingsService]\tNotification settings updated"), 1u);
    ASSERT_EQ(settings->IsEnabled(kWifiId, kNotificationTray, &enabled), 0);
    EXPECT_FALSE(enabled);
    // The request for an unknown id comes after the change and must not disturb what was stored.
    EXPECT_EQ(settings->SetVisibility(kUnknownId, 3, false), oru::sFalse);
  }
  ServiceThroughTheHost second(folder.path());
  const auto settings = second.As<INotificationSettings>();
  // Starts as true, so the false expected next must have been written by the service.
  bool enabled = true;
  ASSERT_EQ(settings->IsEnabled(kWifiId, kNotificationTray, &enabled), 0);
  EXPECT_FALSE(enabled) << "still so for a new host on the same registry";
  ASSERT_EQ(settings->IsEnabled(kWifiId, kNotificationSound, &enabled), 0);
  EXPECT_FALSE(enabled);
  // An entry that was not touched is still there and visible, so the stored settings hold the
  // other entries as well as the changed one.
  ASSERT_EQ(settings->IsEnabled(kVpnId, kNotificationTray, &enabled), 0);
  EXPECT_TRUE(enabled);
}

}  // namespace
}  // namespace ui_bridge
