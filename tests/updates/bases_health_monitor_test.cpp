#include "updates/bases_health_monitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/tm_interfaces.h"
#include "doubles/event_bus.h"
#include "doubles/task_state_record.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/product_data_doubles.h"
#include "doubles/reboot_manager_double.h"
#include "doubles/temp_folder.h"
#include "doubles/update_controller_doubles.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/xml_storage.h"
#include "win32/system/clock.h"

namespace updates {
namespace {

using product_platform::FireEvent;

constexpr uint64_t kNow = 132'696'144'000'000'000;
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
constexpr uint32_t kCritical = 0x8000004B;
constexpr oru::iid_t kPowerSource = 0x3A264104;
constexpr oru::iid_t kFeatureSource = 0x01737F5E;

class RecordSink final : public oru::UncountedObjectImpl<IRecordEventReceiver> {
 public:
  oru::result_t OnRecordEvent(const void* key, const oru::anyptr_holder_t& record) override {
    const auto* pair = static_cast<const LegacyRecordKey*>(key);
    const auto* value = static_cast<const BasesRecoveryRecord*>(record.value);
    std::lock_guard lock(m_mutex);
    keys.emplace_back(std::string(pair->sender.begin(), pair->sender.end()) + "/" +
                      std::string(pair->event.begin(), pair->event.end()));
    serids.push_back(record.serid);
    records.push_back(*value);
    return oru::sOk;
  }
  std::vector<std::string> keys;
  std::vector<uint32_t> serids;
  std::vector<BasesRecoveryRecord> records;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class BasesHealthMonitorTest : public ::testing::Test {
 protected:
  BasesHealthMonitorTest() {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    const std::u16string data = folder.Wide();
    environment.SetVariable(u"Data", data);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(IUpdateController::iid, &controller);
    setting.core.Provide(IRebootManager::iid, &reboot);
    setting.core.Provide(bl_lib::IProductState::iid, &states);
    setting.core.Provide(IRecordEventReceiver::iid, &records);
    setting.locator.Provide(IPackedIOFactory::iid, packer.get());
    setting.locator.Provide(IUnpacker::iid, unpacker.get());
    setting.locator.Provide(oru::IXmlStorageFactory2::iid, xml.get());
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    setting.locator.Provide(kPowerSource, &power_source);
    setting.locator.Provide(kFeatureSource, &feature_source);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    loaded.root.TaskManagerObject().SetHandler(7, [this](const auto& args) -> uintptr_t {
      std::lock_guard lock(m_mutex);
      profile_calls.push_back(std::string(reinterpret_cast<const char*>(args[0])) + " " +
                              std::to_string(static_cast<uint32_t>(args[1])));
      return 0;
    });
  }
  ~BasesHealthMonitorTest() override {
    Destroy();
    setting.core.SetThreadPool(nullptr);
    loaded.root.TaskManagerObject().SetHandler(7, nullptr);
    storage.reset();
    host->Clear();
  }

  void Config(const std::string& codes, uint32_t hours, uint32_t max) {
    std::string text = "<root><BasesHealthMonitorUpdatableParams UpdateMinHoursFailPeriod=\"" + std::to_string(hours) +
                       "\" UpdateMaxFailCount=\"" + std::to_string(max) + "\"><CriticalUpdateErrorCodes>" + codes +
                       "</CriticalUpdateErrorCodes></BasesHealthMonitorUpdatableParams></root>";
    std::ofstream(folder.File("csprmz.xms"), std::ios::binary) << oru_host::PackContent(text);
  }
  BasesHealthMonitor* Make() {
    product_platform::ILogic* made = nullptr;
    kBasesHealthMonitorRegistration.creator(&made, setting.context);
    logic = static_cast<BasesHealthMonitor*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  void Destroy() {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  template <class T>
  T Stored(const char* name, T fallback) {
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("BasesHealthMonitor", name, oru::variant_t(fallback)));
    return stored->Get().template get<T>();
  }
  template <class T>
  void Store(const char* name, T value) {
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("BasesHealthMonitor", name, oru::variant_t(value)));
    ASSERT_GE(stored->Set(oru::variant_t(value)), 0);
  }
  void UpdaterState(uint32_t state, uint32_t code) {
    product_platform::test::FireTaskState(bus[ITmProfileMessageEvents::iid], u"Updater", u"Updater", 0, code, state);
    pool.RunAll();
  }
  bool Traced(const std::string& text) const {
    for (const std::string& line : setting.tracer.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  size_t RestartRequests() const {
    size_t count = 0;
    for (const std::string& call : reboot.Calls()) count += call.rfind("service", 0) == 0 ? 1 : 0;
    return count;
  }

  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IProductStartedEvents::iid, ITmProfileMessageEvents::iid,
                                        bl_lib::IProductGoingToStopEvents::iid}};
  oru::objptr_t<IPackedIOFactory> packer = oru_host::CreatePackedIOFactory();
  oru::objptr_t<IUnpacker> unpacker = oru_host::CreateUnpacker();
  oru::objptr_t<oru_host::XmlStorageFactory> xml = oru_host::XmlStorageFactory::Create();
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::test::UpdateControllerDouble controller;
  updates::test::RebootManagerDouble reboot;
  bl_lib::test::ProductStateDouble states;
  RecordSink records;
  oru::test::SinkSourceDouble<kPowerSource> power_source;
  oru::test::SinkSourceDouble<kFeatureSource> feature_source;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  BasesHealthMonitor* logic = nullptr;
  std::vector<std::string> profile_calls;

 private:
  std::mutex m_mutex;
};

TEST_F(BasesHealthMonitorTest, EachStartCountsAndAnOrderlyStopResets) {
  for (int i = 0; i < 5; ++i) {
    Make();
    Destroy();
  }
  EXPECT_EQ(Stored<uint32_t>("ProductFailCount", 0), 5u);
  Make();
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(Stored<uint32_t>("ProductFailCount", 9), 0u);
  Destroy();
  Make();
  EXPECT_EQ(Stored<uint32_t>("ProductFailCount", 0), 1u);
  power_source.First<bl_lib::IPowerEvents>()->OnSystemShutdown();
  EXPECT_EQ(Stored<uint32_t>("ProductFailCount", 9), 0u);
  EXPECT_EQ(feature_source.Count(), 1u);
}

TEST_F(BasesHealthMonitorTest, TheLimitsComeFromTheConfigurationAndAreMirrored) {
  Config("<c>0x8000004B</c><c>2688679937</c>", 0, 3);
  Make();
  EXPECT_EQ(logic->params().criticalUpdateErrorCodes, (std::vector<uint32_t>{0x8000004B, 0xA0420001}));
  EXPECT_EQ(logic->params().updateMinHoursFailPeriod, 24u);
  EXPECT_EQ(logic->params().updateMaxFailCount, 3u);
  EXPECT_TRUE(Traced("Updatable parameters loaded. There is update bases result codes [0x8000004B;0xA0420001] "
                     "marks as critical; updateMinHoursFailPeriod = 24; updateMaxFailCount = 3; "
                     "productMaxFailCount = 5"));
  EXPECT_EQ(Stored<uint32_t>("UpdateMaxFailCount", 0), 3u);
  EXPECT_EQ(Stored<uint32_t>("UpdateMinHoursFailPeriod", 0), 24u);
  EXPECT_EQ(Stored<uint32_t>("ProductMaxFailCount", 0), 5u);
}

TEST_F(BasesHealthMonitorTest, WithoutTheFileTheDefaultsStayAndNothingIsWritten) {
  Make();
  EXPECT_TRUE(Traced("File not found: "));
  EXPECT_TRUE(logic->params().criticalUpdateErrorCodes.empty());
  EXPECT_EQ(logic->params().updateMinHoursFailPeriod, 24u);
  EXPECT_EQ(Stored<uint32_t>("UpdateMaxFailCount", 77), 0u) << "the persistent copy keeps its default";
}

TEST_F(BasesHealthMonitorTest, CriticalFailuresOverTheHoursAskForTheServiceRestart) {
  Config("<c>2147483723</c>", 24, 5);
  Make();
  for (int i = 0; i < 5; ++i) {
    UpdaterState(kTaskStateFailed, kCritical);
    clock.Advance(60'000);
  }
  EXPECT_EQ(Stored<uint32_t>("UpdateFailCount", 0), 5u);
  EXPECT_EQ(RestartRequests(), 0u) << "within 24 hours of the first";
  UpdaterState(kTaskStateCompleted, 0x12345);
  UpdaterState(kTaskStateStopped, 0);
  EXPECT_EQ(Stored<uint32_t>("UpdateFailCount", 9), 0u) << "a completed non-critical run resets";
  for (int i = 0; i < 5; ++i) UpdaterState(kTaskStateCompleted, kCritical);
  EXPECT_EQ(Stored<uint32_t>("UpdateFailCount", 0), 5u) << "a completed run with a critical code counts";
  clock.Advance(24ull * 3'600'000);
  UpdaterState(kTaskStateFailed, kCritical);
  EXPECT_EQ(RestartRequests(), 1u);
  EXPECT_TRUE(Traced("Bases will be deleted on restart service"));
  EXPECT_TRUE(Traced("CriticalUpdateResultCode received = "));
}

TEST_F(BasesHealthMonitorTest, RemovedBasesAreRecoveredByTheNextCompletedRun) {
  Store<uint32_t>("BasesState", 0);
  Make();
  FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true);
  EXPECT_TRUE(Traced("Bases removed - start updater"));
  EXPECT_EQ(states.Journal(), (std::vector<std::string>{"set BasesCorrupted 0"}));
  EXPECT_EQ(profile_calls, (std::vector<std::string>{"Protection 4"}));
  EXPECT_TRUE(Traced("Profile 'Protection' state async changed to disabled"));
  EXPECT_TRUE(Stored<bool>("IsDisableProfileProtection", false));
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"start 1 0"}));

  UpdaterState(kTaskStateStopped, 0);
  EXPECT_EQ(Stored<uint32_t>("BasesState", 9), 0u) << "a stopped run changes nothing";
  UpdaterState(kTaskStateCompleted, 0);
  EXPECT_EQ(states.Journal().back(), "reset BasesCorrupted");
  EXPECT_EQ(profile_calls.back(), "Protection 1");
  EXPECT_FALSE(Stored<bool>("IsDisableProfileProtection", true));
  EXPECT_EQ(Stored<uint32_t>("BasesState", 9), 1u);
  ASSERT_EQ(records.records.size(), 1u);
  EXPECT_EQ(records.keys[0], "Updater/Updater");
  EXPECT_EQ(records.serids[0], 0xBC0DAA61u);
  EXPECT_EQ(records.records[0].code, 0x53F2C66Cu);
  EXPECT_EQ(records.records[0].kind, 0xFF00u);
  EXPECT_TRUE(records.records[0].text1.empty());
  UpdaterState(kTaskStateCompleted, 0);
  EXPECT_EQ(records.records.size(), 1u) << "once per removal";
}

TEST_F(BasesHealthMonitorTest, AnAvailableProtectionFeatureResumesTheProfile) {
  Make();
  auto* sink = feature_source.First<IFeatureAvailabilityEvents>();
  ASSERT_NE(sink, nullptr);
  const FeatureAvailability features[] = {{oru::string8_t("Other"), 1}, {oru::string8_t("Protection"), 1}};
  sink->OnFeaturesChanged(features, 2);
  EXPECT_TRUE(profile_calls.empty()) << "the monitor did not switch it off";
  Store<bool>("IsDisableProfileProtection", true);
  sink->OnFeaturesChanged(features, 2);
  EXPECT_TRUE(Traced("Feature 'Protection' is available. Resume profile 'Protection'"));
  EXPECT_EQ(profile_calls, (std::vector<std::string>{"Protection 1"}));
}

}  // namespace
}  // namespace updates
