/*
 * Drives InitModeResetter through its registration record, its two interfaces and the events it
 * listens to, with the host, the settings upgrader, the thread pool and the clock replaced by
 * doubles. The fixture wires one dispatcher per event, so a test delivers settings by firing an
 * event and reads the resetter's own notifications back from a shared journal. Most tests deliver
 * init-mode bits, call ProcessInitMode, and then check the journal, the trace and the files left
 * on disk. The reset is a separate stage: ProcessInitMode only queues it, and it happens when a
 * test runs the kept pool jobs. Tests that make several resetters must release each one and clear
 * the trace before the next.
 */
#include "core/first_start/init_mode_resetter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/first_start/product_settings_upgrader.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/service_manager.h"
#include "core/public/system_info_provider.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/recording_core.h"
#include "doubles/scripted_logic.h"
#include "doubles/temp_folder.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace bl_lib {
namespace {

using product_platform::EventsDispatcher;
using product_platform::FireEvent;
using product_platform::FiringIdOf;
using product_platform::SubscriptionIdOf;
using product_platform::test::LocatorAnswer;
using product_platform::test::RecordingCoreSetting;
using product_platform::test::Scripted;
using product_platform::test::ScriptedCall;
using product_platform::test::ScriptedLogic;
using product_platform::test::ScriptedSpec;

// No settings event is delivered here, so both answers come from the state the constructor leaves:
// without settings there is no init mode, and start-up is not interrupted.
TEST(InitModeResetterStandInTest, NeverInInitModeAndNeverInterrupts) {
  product_platform::test::LogicTestSetting setting;
  const oru::objptr_t<InitModeResetter> logic(new InitModeResetter(setting.context));
  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(IInitModeProcessing::iid, &raw), 0);
  const oru::objptr_t<IInitModeProcessing> processing(static_cast<IInitModeProcessing*>(raw));
  EXPECT_FALSE(processing->IsInitMode());
  EXPECT_FALSE(processing->ProcessInitMode());
}

// Reads a zero-terminated id list, so {5, 7, 0} becomes {5, 7}. A null pointer and a list that
// starts with 0 both give an empty vector, and a check against an empty list accepts either.
std::vector<uint32_t> List(const uint32_t* ids) {
  std::vector<uint32_t> v;
  for (; ids != nullptr && *ids != 0; ++ids) v.push_back(*ids);
  return v;
}

TEST(InitModeResetterRecordTest, NamesTheLogicAndItsLists) {
  // The ids are spelled as literals instead of the interfaces' iid constants, so a changed id or a
  // reordered list fails here even when the rest of the program still agrees with itself.
  const LogicRegistration& r = kInitModeResetterRegistration;
  EXPECT_EQ(r.clsid, 0xF5DE3142u);
  EXPECT_EQ(List(r.requiredInterfaces), std::vector<uint32_t>{});
  EXPECT_EQ(List(r.optionalInterfaces), std::vector<uint32_t>{0x31A91AAE});
  EXPECT_EQ(List(r.exclusiveInterfaces), std::vector<uint32_t>{0x1E997752});
  EXPECT_EQ(List(r.publishedInterfaces), std::vector<uint32_t>{0xBD9AC301});
  EXPECT_EQ(List(r.subscribedEvents),
            (std::vector<uint32_t>{0xCDFA4100, 0x3483E482, 0xA6711ADA, 0x7974AD5F, 0x1089CD62}));
  EXPECT_EQ(List(r.firedEvents), (std::vector<uint32_t>{0x886FE70B, 0x57B38309, 0x84E07622, 0x2344E0F2, 0xFB496AE2}));
  EXPECT_NE(r.creator, nullptr);
}

// What happened, in order, across the doubles: the events the resetter
// fired, the host's calls and the upgrader's imports.
class Journal {
 public:
  // The lock lets doubles append from pool or waiter threads while the test thread reads. The
  // order of entries is the order in which the lock was taken.
  void Add(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so a comparison works on a fixed list even if another
  // thread adds an entry meanwhile.
  std::vector<std::string> Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

// Prints lower-case digits without padding, so 0x1521 gives "0x1521", the form the expected
// journal entries use. The longest result, "0xffffffff", takes 11 characters with its terminator
// and fits the buffer.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// The settings upgrader the maker seam hands out: records each import and
// answers a chosen code.
struct UpgraderDouble {
  // The state is static because the maker is a plain function pointer and cannot carry a fixture.
  // The fixture points this at its own journal and sets it back to null before that journal is
  // destroyed.
  static inline Journal* journal = nullptr;
  static inline std::atomic<oru::result_t> answer{0};
  // Counts the upgraders handed out, not the imports, so zero proves that the resetter gave up
  // before asking for an upgrader at all.
  static inline std::atomic<int> made{0};
  // Holds the object from the latest Make call. The fixture does not reset it, so it says
  // something about a test only after that test has imported a file.
  static inline std::atomic<belvok::ObjectRef*> configuration{nullptr};

  class Upgrader final : public SettingsUpgrader {
   public:
    oru::result_t Upgrade(const oru::string16_t& path, uint32_t kind, uint32_t flags) override {
      std::string narrow;
      // The resetter builds paths with backslashes, which std::filesystem does not split on POSIX,
      // so they become slashes before the file name is taken. The cast keeps the low byte of each
      // character and is exact for ASCII names only.
      for (const char16_t* c = path.c_str(); *c != u'\0'; ++c) narrow += *c == u'\\' ? '/' : static_cast<char>(*c);
      const std::string name = std::filesystem::path(narrow).filename().string();
      if (journal != nullptr) {
        journal->Add("import " + name + " kind " + std::to_string(kind) + " mode " + std::to_string(flags));
      }
      return answer.load();
    }
  };

  // Each call gives a fresh upgrader, but all of them share the static journal and answer, so a
  // test can set the answer before the object exists.
  static std::shared_ptr<SettingsUpgrader> Make(belvok::ObjectRef* config) {
    ++made;
    configuration = config;
    return std::make_shared<Upgrader>();
  }
};

class InitModeResetterTest : public ::testing::Test {
 protected:
  // Puts the doubles in place before any resetter exists. Tests make the resetter themselves,
  // which leaves them room to change variables, answers or interfaces first.
  InitModeResetterTest() {
    bv_oru::SetBelvokRoot(root.Object());
    UpgraderDouble::journal = &journal;
    UpgraderDouble::answer = 0;
    UpgraderDouble::made = 0;
    SetSettingsUpgraderMaker(&UpgraderDouble::Make);

    // The resetter finds its files through these variables: install.cfg under ProductRoot and
    // product_migration.cfg under DataFolder. Tests therefore place files with `product.File` and
    // `data.File`.
    environment.SetVariable(u"ProductRoot", product.Wide());
    environment.SetVariable(u"DataFolder", data.Wide());
    environment.SetVariable(u"ProductType", u"vant");

    // Each handler index below is one less than the number given for its interface here, for
    // example 6 for IHostServiceControl's 7 and 18 for IServiceManager's 19. The two have to be
    // changed together.
    ScriptedSpec host_spec{{Scripted<IHostServiceControl>(7), Scripted<ISystemInfoProvider>(8),
                            Scripted<IServiceManager>(19), Scripted<IMigrationNotifier>(5)}};
    host_spec.Handle(IHostServiceControl::iid, 6, [this](ScriptedCall&) {
      // Going through uint32_t keeps a negative result code from being sign-extended when it is
      // widened to the return word. An answer of 0 means service mode; the tests use 1 for the
      // other case.
      return static_cast<uintptr_t>(static_cast<uint32_t>(service_mode_answer.load()));
    });
    host_spec.Handle(ISystemInfoProvider::iid, 7, [this](ScriptedCall& call) {
      *reinterpret_cast<bool*>(call.args[0]) = os_changed.load();
      return uintptr_t{0};
    });
    host_spec.Handle(IServiceManager::iid, 18, [this](ScriptedCall&) {
      journal.Add("service settings flush");
      return uintptr_t{0};
    });
    // Runs on the thread that called WaitForInitModeEnd. The answer is stored before the hook is
    // called, so a test woken by `before_wait` knows that the waiter has come this far.
    host_spec.Handle(IMigrationNotifier::iid, 4, [this](ScriptedCall& call) {
      *reinterpret_cast<bool*>(call.args[0]) = not_restarted.load();
      if (before_wait) before_wait();
      return uintptr_t{0};
    });
    host = ScriptedLogic::Create(0x0057A9E0, nullptr, host_spec);
    // IMigrationNotifier is left out on purpose of this loop: the tests that need it provide it
    // through the core, and the others run without a notifier.
    for (const oru::iid_t iid : {IHostServiceControl::iid, ISystemInfoProvider::iid, IServiceManager::iid}) {
      setting.locator.Provide(iid, host->Interface(iid));
    }

    ScriptedSpec listener_spec{{Scripted<IInitModeResetEvents>(4), Scripted<IInitModeBeginEvents>(4),
                                Scripted<IPostInstallEvents>(4), Scripted<IPostMigrateEvents>(4),
                                Scripted<IPostOsUpgradeEvents>(4)}};
    // Builds a handler that journals a fixed text. `what` is captured by value because the handler
    // is called long after the argument passed to `note` is gone.
    auto note = [this](const std::string& what) {
      return [this, what](ScriptedCall&) {
        journal.Add(what);
        return uintptr_t{0};
      };
    };
    listener_spec.Handle(IInitModeResetEvents::iid, 3, note("OnInitModeReset"));
    listener_spec.Handle(IInitModeBeginEvents::iid, 3, note("OnInitModeBegin"));
    // Has its own handler because the reason code is part of what the tests check: reason 1 is
    // journalled as "OnPostInstall 1".
    listener_spec.Handle(IPostInstallEvents::iid, 3, [this](ScriptedCall& call) {
      journal.Add("OnPostInstall " + std::to_string(static_cast<uint32_t>(call.args[0])));
      return uintptr_t{0};
    });
    listener_spec.Handle(IPostMigrateEvents::iid, 3, note("OnPostMigrate"));
    listener_spec.Handle(IPostOsUpgradeEvents::iid, 3, note("OnPostOsUpgrade"));
    listener = ScriptedLogic::Create(0x00E7E000, nullptr, listener_spec);

    // One dispatcher serves both sides of an event: the locator offers it under the subscription
    // id and under the firing id. Whatever one side fires therefore reaches the sinks the other
    // side subscribed.
    for (const oru::iid_t e : kEvents) {
      auto& entry = bus[e];
      entry.dispatcher = EventsDispatcher::Create();
      entry.subscription = std::make_unique<LocatorAnswer>(SubscriptionIdOf(e), entry.dispatcher->AsInterface());
      entry.firing = std::make_unique<LocatorAnswer>(FiringIdOf(e), entry.dispatcher->AsInterface());
      setting.locator.Provide(SubscriptionIdOf(e), entry.subscription.get());
      setting.locator.Provide(FiringIdOf(e), entry.firing.get());
    }
    // The listener joins only the events the resetter fires. It has to come after the loop above,
    // since Dispatcher looks the event up with `at`, which throws for an id not yet in the map.
    for (const oru::iid_t e : kFired) Dispatcher(e)->Subscribe(listener->Interface(e));

    belvok_host::HostObject& configuration = root.ConfigurationObject();
    // The first argument word is journalled along with the call, and the answer is the task
    // manager's result, which a test can turn into a failure.
    configuration.SetHandler(0, [this](const belvok_host::HostObject::Words& args) {
      journal.Add("configuration op 0 " + Hex(static_cast<uint32_t>(args[0])));
      return static_cast<uintptr_t>(static_cast<uint32_t>(task_manager_answer.load()));
    });
    configuration.SetHandler(42, [this](const belvok_host::HostObject::Words&) {
      journal.Add("configuration op 42");
      return uintptr_t{0};
    });
    setting.core.SetConfigurationObject(configuration.Ref());
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    // The pool is built over the locator, which by now offers the fake factory, so submitted jobs
    // are kept in `pool` until a test runs or drops them.
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    sync = new ProductSyncData(setting.context);
    setting.core.Provide(IProductSyncData::iid, static_cast<IProductSyncData*>(sync));
  }

  // Undoes the set-up in an order that matters: the resetter goes first, while everything it
  // refers to still exists; unrun jobs are dropped next; the sync data is withdrawn from the core
  // before its reference is released. The global hooks are cleared last because they point into
  // this fixture.
  ~InitModeResetterTest() override {
    if (logic != nullptr) logic->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    setting.core.Provide(IProductSyncData::iid, nullptr);
    sync->Release();
    SetSettingsUpgraderMaker(nullptr);
    UpgraderDouble::journal = nullptr;
    root.ConfigurationObject().SetHandler(0, nullptr);
    root.ConfigurationObject().SetHandler(42, nullptr);
    bv_oru::SetBelvokRoot(nullptr);
  }

  product_platform::IEventsDispatcher* Dispatcher(oru::iid_t e) { return bus.at(e).dispatcher->AsInterface(); }

  // The caller's reference is kept in `logic` and released by the destructor. An earlier resetter
  // is not released here, so a test that makes a second one has to release the first and set
  // `logic` to null.
  InitModeResetter* Make() {
    product_platform::ILogic* made = nullptr;
    kInitModeResetterRegistration.creator(&made, setting.context);
    logic = static_cast<InitModeResetter*>(made);
    return logic;
  }
  // Made, with the start-up settings of `bits` delivered (and kept in the
  // product's own settings).
  InitModeResetter* Delivered(uint32_t bits) {
    // The resetter has to exist before the event is fired, as its sink is subscribed by the
    // creator. The same bits go into the shared settings too, because the reset clears them there,
    // and tests compare that copy afterwards.
    Make();
    sync->GetData()->settingsHolder->settings->InitMode = bits;
    cBLSettings settings;
    settings.InitMode = bits;
    // `settings` is a local object, so the resetter has to take what it needs during the call.
    FireEvent(Dispatcher(IProductSettingsSetEvents::iid), &IProductSettingsSetEvents::OnSettingsSet,
              static_cast<const cBLSettings*>(&settings));
    return logic;
  }
  IInitModeState* State() { return static_cast<IInitModeState*>(logic); }
  IInitModeProcessing* Processing() { return static_cast<IInitModeProcessing*>(logic); }
  // Loops because a job that runs may queue another one; a single RunAll could leave that one
  // behind.
  void RunJobs() {
    while (pool.KeptCount() != 0) pool.RunAll();
  }
  // The mode is set explicitly because the one a new file gets depends on the process umask. A
  // failing ASSERT leaves only this helper, not the test that called it.
  void WriteFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "[settings]\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  // Adds the prefix that the tracer puts before the resetter's messages, so tests compare whole
  // lines and a text that merely contains the expected one does not match.
  static std::string Line(const std::string& text) { return "bl\t[InitModeResetter]\t" + text; }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, Line(text)); }
  size_t TraceCount(const std::string& text) const { return setting.CountLine(Line(text)); }
  // Counts from the start of the fixture, so tests take the number before an action and compare
  // the difference.
  size_t SettingsChangedSent() const { return setting.core.CountMessages(kSettingsChangedClass, kSettingsChangedId); }

  // The subset of kEvents that the resetter fires. An event listed here must also be in kEvents,
  // or the lookup in the constructor throws.
  static constexpr oru::iid_t kFired[] = {IInitModeResetEvents::iid, IInitModeBeginEvents::iid, IPostInstallEvents::iid,
                                          IPostMigrateEvents::iid, IPostOsUpgradeEvents::iid};
  static constexpr oru::iid_t kEvents[] = {
      IInitModeResetEvents::iid,      IInitModeBeginEvents::iid,          IPostInstallEvents::iid,
      IPostMigrateEvents::iid,        IPostOsUpgradeEvents::iid,          IProductStartedEvents::iid,
      IProductGoingToStopEvents::iid, IProductSettingsSetEvents::iid,     IProductSettingsChangedEvents::iid,
      ITaskSettingsChangedEvents::iid};

  // The two answers refer to the dispatcher, so it is declared first and destroyed last.
  struct BusEntry {
    oru::objptr_t<EventsDispatcher> dispatcher;
    std::unique_ptr<LocatorAnswer> subscription;
    std::unique_ptr<LocatorAnswer> firing;
  };

  // The order of these members is part of the set-up: `installed` takes the clock, `setting` takes
  // the environment's address and `pool_factory` takes the pool's, so each has to follow the
  // member it refers to.
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  belvok_host::BelvokRoot root;
  oru::test::FakeEnvironment environment;
  RecordingCoreSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  oru::test::TempFolder product;
  oru::test::TempFolder data;
  Journal journal;
  std::map<oru::iid_t, BusEntry> bus;
  // The defaults describe the plain case: service mode, a task manager that succeeds, an unchanged
  // system and a restarted service. They are atomic because the handlers may read them on another
  // thread.
  std::atomic<oru::result_t> service_mode_answer{0};
  std::atomic<oru::result_t> task_manager_answer{0};
  std::atomic<bool> os_changed{false};
  std::atomic<bool> not_restarted{false};
  std::function<void()> before_wait;
  oru::objptr_t<ScriptedLogic> host;
  oru::objptr_t<ScriptedLogic> listener;
  ProductSyncData* sync = nullptr;
  InitModeResetter* logic = nullptr;
};

TEST_F(InitModeResetterTest, TheCreatorSubscribesTheFiveSinks) {
  Make();
  for (const oru::iid_t e : {IProductStartedEvents::iid, IProductGoingToStopEvents::iid, IProductSettingsSetEvents::iid,
                             IProductSettingsChangedEvents::iid, ITaskSettingsChangedEvents::iid}) {
    // The fixture's listener does not subscribe to these five events, so the single sink of each
    // is the resetter's own, and a second subscription would show as 2.
    EXPECT_EQ(bus.at(e).dispatcher->sinks().TakeSnapshot().size(), 1u) << std::hex << e;
  }
}

TEST_F(InitModeResetterTest, StartUpSettingsAndLaterSettingsSetTheInitMode) {
  Delivered(0x41);
  // 0x41 is 65 in decimal, which is how this trace prints it: bit 0x1 for init mode and 0x40 for
  // an upgrade.
  EXPECT_TRUE(Traced(700, "OnSetSettings: InitMode=65"));
  bool flag = false;
  EXPECT_EQ(State()->IsInitMode(&flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_TRUE(Processing()->IsInitMode());
  EXPECT_EQ(State()->WasInInitModeAtStart(&flag), 0);
  EXPECT_TRUE(flag);

  // New settings of the settings' family replace the bits; others do not.
  cBLSettings cleared;
  cleared.InitMode = 0;
  cTaskSettings unrelated;
  // The cleared settings are the first argument here and the second one in the next event. Only
  // the second call ends init mode, so the resetter goes by the second argument and ignores it
  // when its type is not the expected one.
  FireEvent(Dispatcher(IProductSettingsChangedEvents::iid), &IProductSettingsChangedEvents::OnSettingsChanged,
            static_cast<const cSerializable*>(&cleared), static_cast<const cSerializable*>(&unrelated));
  EXPECT_TRUE(Processing()->IsInitMode());
  FireEvent(Dispatcher(IProductSettingsChangedEvents::iid), &IProductSettingsChangedEvents::OnSettingsChanged,
            static_cast<const cSerializable*>(&unrelated), static_cast<const cSerializable*>(&cleared));
  EXPECT_FALSE(Processing()->IsInitMode());
  // The answer about the start is fixed by the start-up settings: it stays true although the
  // current bits are now zero.
  EXPECT_EQ(State()->WasInInitModeAtStart(&flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(State()->IsInitMode(nullptr), oru::eInvalidArgument);
}

// The first start's work for each kind of start.
TEST_F(InitModeResetterTest, FirstStartImportsTheConfigurationAndTellsWhatKindOfStartThisIs) {
  // One row is one complete first start. `expected` holds only the entries specific to the row;
  // the loop adds the two that close each run.
  struct Case {
    const char* name;
    uint32_t bits;
    const char16_t* product_type;
    const char16_t* silent;  // IsInstalledBySilentUpdate; null: absent
    const char16_t* kept;    // KeptVolInfoAfterUpgrade; null: absent
    std::vector<std::string> expected;
  };
  // The import modes add up: 1 for a minor upgrade, 2 when neither upgrade bit is set, 4 for a
  // migration, 8 for a silent upgrade or kept volume info under another product type. So 0xA01
  // (0x800 migration, 0x200 OS upgrade, 0x1 init) gives 4 + 2 = 6, while 0x841 has the upgrade bit
  // and gives 4. The OnPostInstall reason is 0 for a fresh installation, 1 for an upgrade, 2 for a
  // minor one and 3 for a silent one; the minor row shows 2 winning over 3.
  const Case cases[] = {
      {"upgrade", 0x41, u"vant", nullptr, nullptr,
       {"OnInitModeBegin", "import install.cfg kind 0 mode 0", "OnPostInstall 1"}},
      {"minor upgrade", 0x401, u"vant", u"1", nullptr,
       {"OnInitModeBegin", "import install.cfg kind 0 mode 1", "OnPostInstall 2"}},
      {"OS upgrade and migration", 0xA01, u"vant", nullptr, nullptr,
       {"OnInitModeBegin", "OnPostOsUpgrade", "import product_migration.cfg kind 0 mode 6", "OnPostMigrate"}},
      {"silent upgrade of another product", 0x41, u"tov", u"1", nullptr,
       {"OnInitModeBegin", "import install.cfg kind 0 mode 8", "OnPostInstall 3"}},
      {"kept volume info of another product", 0x41, u"tov", nullptr, u"1",
       {"OnInitModeBegin", "import install.cfg kind 0 mode 8", "OnPostInstall 1"}},
      {"silent upgrade of this product", 0x41, u"vant", u"1", nullptr,
       {"OnInitModeBegin", "import install.cfg kind 0 mode 0", "OnPostInstall 3"}},
      {"fresh installation", 0x1, u"vant", nullptr, nullptr,
       {"OnInitModeBegin", "import install.cfg kind 0 mode 2", "OnPostInstall 0"}},
      {"migration after an upgrade", 0x841, u"vant", nullptr, nullptr,
       {"OnInitModeBegin", "import product_migration.cfg kind 0 mode 4", "OnPostMigrate"}},
      {"OS upgrade alone", 0x201, u"vant", nullptr, nullptr, {"OnInitModeBegin", "OnPostOsUpgrade"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.Clear();
    environment.SetVariable(u"ProductType", c.product_type);
    // The environment outlives a row, so both variables are written on each pass; otherwise a
    // value from one row would decide the next one.
    environment.SetVariable(u"IsInstalledBySilentUpdate", c.silent != nullptr ? c.silent : u"");
    environment.SetVariable(u"KeptVolInfoAfterUpgrade", c.kept != nullptr ? c.kept : u"");
    // Both files exist for each row, so what gets imported depends on the resetter's choice and
    // not on which file happens to be there.
    WriteFile(product.File("install.cfg"), 0600);
    WriteFile(data.File("product_migration.cfg"), 0600);
    Delivered(c.bits);

    EXPECT_TRUE(Processing()->ProcessInitMode());
    std::vector<std::string> expected = c.expected;
    expected.push_back("service settings flush");
    expected.push_back("configuration op 42");
    EXPECT_EQ(journal.Entries(), expected);
    // Interrupting the start-up and resetting the mode are separate steps. At this point the reset
    // is one job kept in the pool, and its "Flush settings" trace has not been written.
    EXPECT_TRUE(Traced(700, "startup interrupted (install mode)"));
    EXPECT_EQ(pool.KeptCount(), 1u) << "the reset is scheduled";
    EXPECT_EQ(TraceCount("Flush settings"), 0u);
    EXPECT_EQ(UpgraderDouble::configuration.load(), root.ConfigurationObject().Ref());

    // The imported file is moved aside; the other one stays.
    for (const auto& item : {std::pair{&product, "install.cfg"}, std::pair{&data, "product_migration.cfg"}}) {
      const auto& folder = item.first;
      const auto& name = item.second;
      const bool moved = std::filesystem::exists(folder->File(std::string(name) + ".imported"));
      // Works out from the expected entries whether this file should have been imported. A reverse
      // search limited to position 0 is a prefix test, and the trailing space makes the whole file
      // name match.
      const bool asked = std::any_of(expected.begin(), expected.end(), [&](const std::string& entry) {
        return entry.rfind("import " + std::string(name) + " ", 0) == 0;
      });
      EXPECT_EQ(moved, asked) << name;
      EXPECT_EQ(std::filesystem::exists(folder->File(name)), !asked) << name;
      // Removed so that a leftover from this row cannot pass for a renamed file in the next one.
      std::filesystem::remove(folder->File(std::string(name) + ".imported"));
    }
    // The pending reset is dropped, not run, before the resetter is released. Clearing the trace
    // records then makes sure that lines found in the next row were written by that row.
    pool.DropAll();
    logic->Release();
    logic = nullptr;
    setting.tracer.ClearRecords();
  }
}

TEST_F(InitModeResetterTest, TheTraceListsTheInitModeBits) {
  // 0xA01 is 0x800 + 0x200 + 0x1, so migration, OS upgrade and init are traced as 1 and the two
  // upgrade kinds as 0.
  Delivered(0xA01);
  Processing()->ProcessInitMode();
  EXPECT_TRUE(Traced(700,
                     "Init mode values:\n\tBL_INITMODE_INIT: 1\n\tBL_INITMODE_UPGRADE: 0\n\tBL_INITMODE_OSUPGRADE: "
                     "1\n\tBL_INITMODE_MINOR_UPGRADE: 0\n\tBL_INITMODE_MIGRATION: 1"));
  EXPECT_TRUE(Traced(700, "Notifying OnPostOsUpgrade"));
  EXPECT_TRUE(Traced(700, "Notifying OnPostMigrate"));
  // No file was written, so this test also covers a missing migration file. The path is looked for
  // under the data folder, joined with a backslash.
  const std::string from = std::string(data.path()) + "\\product_migration.cfg";
  EXPECT_TRUE(Traced(700, "Product config file " + from + " not exists, err = 0x00000001"));
  EXPECT_TRUE(Traced(700, "Config file " + from + " not found, skip upgrade/migration"));
}

TEST_F(InitModeResetterTest, AMissingFileIsTracedAndTheNotificationsStillGoOut) {
  Delivered(0x41);
  EXPECT_TRUE(Processing()->ProcessInitMode());
  const std::string path = product.path() + "\\install.cfg";
  EXPECT_TRUE(Traced(700, "Product config file " + path + " not exists, err = 0x00000001"));
  EXPECT_TRUE(Traced(700, "Config file " + path + " not found, skip upgrade/migration"));
  EXPECT_TRUE(Traced(700, "Notifying OnPostInstall, reason is 1"));
  // The file is looked up before an upgrader is requested, so a missing file costs no upgrader,
  // and the journal goes straight from OnInitModeBegin to OnPostInstall.
  EXPECT_EQ(UpgraderDouble::made.load(), 0);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"OnInitModeBegin", "OnPostInstall 1",
                                                         "service settings flush", "configuration op 42"}));
  EXPECT_FALSE(std::filesystem::exists(product.File("install.cfg.imported")));
}

TEST_F(InitModeResetterTest, AnUnexpandedFolderCountsAsMissing) {
  // What an environment answers for a name it does not know.
  environment.SetVariable(u"ProductRoot", u"%ProductRoot%");
  // The file does exist in the real product folder, which shows that the resetter uses the
  // variable's text as it stands and finds nothing under that name.
  WriteFile(product.File("install.cfg"), 0600);
  Delivered(0x41);
  EXPECT_TRUE(Processing()->ProcessInitMode());
  EXPECT_TRUE(Traced(700, "Config file %ProductRoot%\\install.cfg not found, skip upgrade/migration"));
  EXPECT_EQ(UpgraderDouble::made.load(), 0);
}

TEST_F(InitModeResetterTest, OnlyFilesNoOtherAccountCanWriteAreImported) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool imported;
  };
  // The link's target lies in the data folder, away from the product folder whose install.cfg is
  // being tested.
  const std::string trusted = data.File("elsewhere.cfg");
  // The decision follows the write bits for group (020) and others (002): 0644 has neither and is
  // imported, 0660 has the first and 0602 the second, and both are refused. A folder and a link
  // are refused for what they are.
  const Case cases[] = {
      {"owner only", [&](const std::string& p) { WriteFile(p, 0600); }, true},
      {"readable by all", [&](const std::string& p) { WriteFile(p, 0644); }, true},
      {"group writable", [&](const std::string& p) { WriteFile(p, 0660); }, false},
      {"writable by others", [&](const std::string& p) { WriteFile(p, 0602); }, false},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"a link to a trusted file",
       [&](const std::string& p) {
         // The target has mode 0600, which is accepted for a plain file, so the refusal can only
         // come from the path being a link.
         WriteFile(trusted, 0600);
         std::filesystem::create_symlink(trusted, p);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = product.File("install.cfg");
    c.make(path);
    // The counter adds up over the whole test, so it goes back to zero before each row.
    UpgraderDouble::made = 0;
    Delivered(0x41);
    EXPECT_TRUE(Processing()->ProcessInitMode());
    EXPECT_EQ(UpgraderDouble::made.load(), c.imported ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(product.File("install.cfg.imported")), c.imported);
    const std::string refused =
        "Config file " + product.path() + "\\install.cfg is not trusted (error 5), skip upgrade/migration";
    // A refused file is traced at level 300, whereas a missing one is traced at 700. In both cases
    // the post-install notification still goes out.
    EXPECT_EQ(Traced(300, refused), !c.imported);
    EXPECT_TRUE(Traced(700, "Notifying OnPostInstall, reason is 1"));
    // Clears the name for the next row, since create_symlink fails on an existing path. remove_all
    // also handles the folder, and for a link it removes the link and leaves its target.
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(product.File("install.cfg.imported"));
    pool.DropAll();
    logic->Release();
    logic = nullptr;
    setting.tracer.ClearRecords();
  }
}

TEST_F(InitModeResetterTest, AMissingOrFailingUpgraderLeavesTheFileAndTheNotificationsGoOut) {
  struct Case {
    const char* name;
    bool maker;
    oru::result_t answer;
    std::string trace_part;
  };
  // The two rows fail at different points: without a maker no upgrader comes into being, and with
  // the failing answer the upgrader is called and its negative code is turned into an exception.
  // Both end in the same trace text.
  const Case cases[] = {
      {"no upgrader", false, 0, "Failed to create Upgrader component locally"},
      {"failing upgrader", true, static_cast<oru::result_t>(0x80000046), "CheckResultFailedException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSettingsUpgraderMaker(c.maker ? &UpgraderDouble::Make : nullptr);
    UpgraderDouble::answer = c.answer;
    WriteFile(product.File("install.cfg"), 0600);
    Delivered(0x41);
    EXPECT_TRUE(Processing()->ProcessInitMode());
    size_t failures = 0;
    for (const std::string& line : setting.Lines(300)) {
      // Both fragments must be in the same line, and each such line adds one. Exactly one is
      // expected, so a failure that is reported twice is caught too.
      failures += line.find("Upgrade failed with exception") != std::string::npos &&
                  line.find(c.trace_part) != std::string::npos;
    }
    EXPECT_EQ(failures, 1u) << ::testing::PrintToString(setting.Lines(300));
    // The rename follows a successful import only, so after a failure the file keeps its name and
    // no .imported copy appears.
    EXPECT_TRUE(std::filesystem::exists(product.File("install.cfg")));
    EXPECT_FALSE(std::filesystem::exists(product.File("install.cfg.imported")));
    EXPECT_TRUE(Traced(700, "Notifying OnPostInstall, reason is 1"));
    pool.DropAll();
    logic->Release();
    logic = nullptr;
    setting.tracer.ClearRecords();
  }
}

TEST_F(InitModeResetterTest, ImportedFileIsRenamedWithItsTrace) {
  WriteFile(product.File("install.cfg"), 0600);
  Delivered(0x41);
  Processing()->ProcessInitMode();
  const std::string path = product.path() + "\\install.cfg";
  EXPECT_TRUE(Traced(700, "Upgrade completed, rename config file " + path + " to " + path + ".imported"));
  EXPECT_TRUE(std::filesystem::exists(product.File("install.cfg.imported")));
}

TEST_F(InitModeResetterTest, OutsideInitModeOnlyAChangedSystemInterruptsTheStartUp) {
  struct Case {
    const char* name;
    bool provider;
    bool changed;
    bool interrupted;
  };
  // 0x40, delivered below, lacks the init bit 0x1, so only the system check can interrupt the
  // start-up. The last row says the system changed but withdraws the provider, which shows that a
  // missing provider counts as no change.
  const Case cases[] = {
      {"system changed", true, true, true},
      {"system unchanged", true, false, false},
      {"no provider", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setting.locator.Provide(ISystemInfoProvider::iid, c.provider ? host->Interface(ISystemInfoProvider::iid) : nullptr);
    os_changed = c.changed;
    Delivered(0x40);
    EXPECT_EQ(Processing()->ProcessInitMode(), c.interrupted);
    EXPECT_EQ(Traced(700, "startup interrupted (OS changed)"), c.interrupted);
    // Even the interrupted row fires no notification, flushes nothing and queues no reset. The
    // journal is not cleared between rows, so it has to stay empty through all of them.
    EXPECT_EQ(journal.Entries(), std::vector<std::string>{});
    EXPECT_EQ(pool.KeptCount(), 0u);
    logic->Release();
    logic = nullptr;
    setting.tracer.ClearRecords();
  }
}

TEST_F(InitModeResetterTest, TheResetInServiceModeClearsTheSettingsAndCompletesTheTaskManager) {
  Delivered(0x41);
  ASSERT_TRUE(Processing()->ProcessInitMode());
  // Drops the entries of the first stage, so what follows in the journal was written by the reset
  // job alone.
  journal.Clear();
  const size_t sent_before = SettingsChangedSent();
  RunJobs();

  EXPECT_EQ(sync->GetData()->settingsHolder->settings->InitMode, 0u);
  EXPECT_EQ(SettingsChangedSent(), sent_before + 1);
  EXPECT_FALSE(Processing()->IsInitMode());
  // The order matters: the task manager is completed first, then listeners hear of the reset, and
  // the two flushes come last.
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"configuration op 0 0x1521", "OnInitModeReset",
                                                         "service settings flush", "configuration op 42"}));
  for (const char* text : {"Init mode reset begin", "TM init completed, rc = 0x00000000", "OnInitModeReset",
                           "Flush settings"}) {
    EXPECT_TRUE(Traced(700, text)) << text;
  }
  // With init mode over, the wait returns before blocking, as the "Not init mode" trace shows. The
  // answer about the start stays true after the reset.
  EXPECT_EQ(State()->WaitForInitModeEnd(), 0);
  EXPECT_TRUE(Traced(700, "Not init mode"));
  bool was = false;
  State()->WasInInitModeAtStart(&was);
  EXPECT_TRUE(was);

  // A copy of the settings from before the reset does not bring init mode
  // back; other kinds and structures are left alone.
  cBLBaseSettings stale;
  stale.InitMode = 0x41;
  cBLBaseSettings other_kind;
  other_kind.InitMode = 0x41;
  cTaskSettings unrelated;
  // Delivers the settings as a non-const pointer, because the resetter may change them in place:
  // after a completed reset it zeroes InitMode in matching settings of kind 3. Kind 2 keeps its
  // 0x41.
  auto deliver = [&](cSerializable* settings, uint32_t kind) {
    FireEvent(Dispatcher(ITaskSettingsChangedEvents::iid), &ITaskSettingsChangedEvents::OnTaskSettingsChanged,
              "Product", settings, 0u, kind, 0u);
  };
  deliver(&stale, 3);
  deliver(&other_kind, 2);
  deliver(&unrelated, 3);
  EXPECT_EQ(stale.InitMode, 0u);
  EXPECT_EQ(other_kind.InitMode, 0x41u);
}

TEST_F(InitModeResetterTest, AStaleCopyKeepsItsInitModeWhileTheResetIsPending) {
  Delivered(0x41);
  // Same type and kind as the copy that is zeroed after a reset, but no reset has run here, so the
  // bits have to survive. Clearing them early would lose an init mode that is still in force.
  cBLBaseSettings copy;
  copy.InitMode = 0x41;
  FireEvent(Dispatcher(ITaskSettingsChangedEvents::iid), &ITaskSettingsChangedEvents::OnTaskSettingsChanged,
            "Product", static_cast<cSerializable*>(&copy), 0u, 3u, 0u);
  EXPECT_EQ(copy.InitMode, 0x41u);
}

TEST_F(InitModeResetterTest, TheTaskManagersFailureIsTracedAndTheResetGoesOn) {
  task_manager_answer = static_cast<oru::result_t>(0x80000046);
  Delivered(0x41);
  ASSERT_TRUE(Processing()->ProcessInitMode());
  RunJobs();
  // The failure code is only traced. The notification and the cleared settings below show that the
  // remaining steps are carried out as after a success.
  EXPECT_EQ(setting.CountContaining("TM init completed, rc = 0x8"), 1u);
  EXPECT_TRUE(Traced(700, "OnInitModeReset"));
  EXPECT_EQ(sync->GetData()->settingsHolder->settings->InitMode, 0u);
}

TEST_F(InitModeResetterTest, OutsideServiceModeTheInitModeStaysAndWaitersAreReleased) {
  // With this answer the job leaves before it touches anything: the bits stay 0x41, no settings
  // message is sent and the journal stays empty.
  service_mode_answer = 1;
  Delivered(0x41);
  ASSERT_TRUE(Processing()->ProcessInitMode());
  journal.Clear();
  const size_t sent_before = SettingsChangedSent();
  RunJobs();
  EXPECT_TRUE(Traced(700, "Skip reset: not service mode"));
  EXPECT_EQ(sync->GetData()->settingsHolder->settings->InitMode, 0x41u);
  EXPECT_EQ(SettingsChangedSent(), sent_before);
  EXPECT_TRUE(Processing()->IsInitMode());
  EXPECT_EQ(journal.Entries(), std::vector<std::string>{});
  // Set already: the wait returns at once on this thread.
  EXPECT_EQ(State()->WaitForInitModeEnd(), 0);
  EXPECT_TRUE(Traced(700, "Init mode, waiting for init mode end"));
}

TEST_F(InitModeResetterTest, WaitForInitModeEndReturnsAtOnceOutsideInitModeOrAfterAMigrationWithoutRestart) {
  Delivered(0);
  EXPECT_EQ(State()->WaitForInitModeEnd(), 0);
  EXPECT_TRUE(Traced(700, "Not init mode"));
  // The second half needs a resetter that is made after the notifier has been provided, so the
  // first one is released here.
  logic->Release();
  logic = nullptr;

  // With the migration notifier: the wait is skipped while the service has
  // not been restarted since the migration.
  setting.core.Provide(IMigrationNotifier::iid, host->Interface(IMigrationNotifier::iid));
  not_restarted = true;
  // 0x801 is the init bit with the migration bit 0x800. Init mode is on, so only the notifier's
  // answer can let the wait below return without blocking.
  Delivered(0x801);
  logic->AcquireDependencies();
  EXPECT_EQ(State()->WaitForInitModeEnd(), 0);
  EXPECT_TRUE(Traced(700, "Service not restarted after migration"));
  // The missing trace shows that the call returned before the wait itself; nothing in this test
  // would ever end that wait.
  EXPECT_FALSE(Traced(700, "Init mode, waiting for init mode end"));
  setting.core.Provide(IMigrationNotifier::iid, nullptr);
}

// Every way the init mode ends, or its reset is given up, releases a thread
// that waits for the end.
TEST_F(InitModeResetterTest, EveryEndOfTheResetReleasesAWaiter) {
  // `end` runs on the test thread while the waiter is blocked. A null `trace` means that no
  // message is checked for that row.
  struct Case {
    const char* name;
    std::function<void()> end;
    const char* trace;
  };
  const Case cases[] = {
      {"start-up goes on",
       [&] { FireEvent(Dispatcher(IProductStartedEvents::iid), &IProductStartedEvents::OnProductStarted, true); },
       "OnStartup"},
      {"product going to stop",
       [&] { FireEvent(Dispatcher(IProductGoingToStopEvents::iid), &IProductGoingToStopEvents::OnProductGoingToStop); },
       nullptr},
      {"completed reset", [&] { RunJobs(); }, "Init mode reset begin"},
      {"not service mode",
       [&] {
         service_mode_answer = 1;
         RunJobs();
       },
       "Skip reset: not service mode"},
      {"already reset",
       [&] {
         // The bits are cleared by an event while the job is still queued, so the job finds
         // nothing to reset, traces "Already reset" and leaves no waiter behind.
         cBLSettings cleared;
         FireEvent(Dispatcher(IProductSettingsChangedEvents::iid), &IProductSettingsChangedEvents::OnSettingsChanged,
                   static_cast<const cSerializable*>(&cleared), static_cast<const cSerializable*>(&cleared));
         RunJobs();
       },
       "Already reset"},
      {"product stopping",
       [&] {
         setting.core.SetStopping(true);
         RunJobs();
       },
       "Init mode is not reset, product is stopping"},
      {"reset fails",
       [&] {
         // Without the sync data the reset has no settings to clear and fails, and the waiter must
         // be released all the same.
         setting.core.Provide(IProductSyncData::iid, nullptr);
         RunJobs();
       },
       nullptr},
  };
  setting.core.Provide(IMigrationNotifier::iid, host->Interface(IMigrationNotifier::iid));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows change the service mode, the stopping flag or the sync data, so all three are
    // restored before the next resetter is made.
    service_mode_answer = 0;
    setting.core.SetStopping(false);
    setting.core.Provide(IProductSyncData::iid, static_cast<IProductSyncData*>(sync));
    Delivered(0x41);
    ASSERT_TRUE(Processing()->ProcessInitMode());

    // The waiter has passed the init-mode check once it asks the notifier.
    std::promise<void> asked;
    // The hook is called on the waiter's thread from the notifier's handler. It refers to a local
    // promise that can be set only once, so it is removed as soon as the signal has arrived.
    before_wait = [&asked] { asked.set_value(); };
    std::future<oru::result_t> waited =
        std::async(std::launch::async, [this] { return State()->WaitForInitModeEnd(); });
    asked.get_future().wait();
    before_wait = nullptr;
    c.end();
    // Blocks until the waiter returns, so an end that fails to release it shows up as a hanging
    // test and not as a failed comparison. It also keeps the resetter from being released while
    // the waiter is still inside it.
    EXPECT_EQ(waited.get(), 0);
    if (c.trace != nullptr) {
      EXPECT_TRUE(Traced(700, c.trace));
    }
    pool.DropAll();
    logic->Release();
    logic = nullptr;
    setting.tracer.ClearRecords();
  }
  setting.core.Provide(IMigrationNotifier::iid, nullptr);
}

}  // namespace
}  // namespace bl_lib
