/*
 * Tests DNXMonitorLogic, which remembers DNX segments in persistent storage and asks the user to
 * accept a national one. A segment switch or the delayed start reaches the logic, which stores the
 * segment, fires a switched event and, unless a recent acceptance holds, sends an alert request;
 * the alert's answer or AcceptSegment then marks the entry accepted. The doubles play the other
 * parties: a segment source, a provider, a resolver that keeps callbacks for later, and a
 * listener. Storage is the real implementation in a temporary folder, behind a wrapper whose
 * writes can be made to fail, so entries outlast a logic that is replaced.
 */
#include "statistics/dnx_monitor_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/persistence/persistent_storage.h"
#include "doubles/alert_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/boundary.h"
#include "runtime/object_impl.h"
#include "runtime/serializable.h"
#include "win32/system/clock.h"

namespace dnx {
namespace {

using product_platform::FireEvent;

constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
constexpr const char* kPrefix = "bl\t[DNXMonitorLogic]\t";
// In units of 100 ns: 183 days are 15,811,200 seconds, times 10,000,000.
constexpr int64_t k183Days = 158'112'000'000'000;

// Stands in for the client that announces segment changes. The logic subscribes itself here, so
// SinkCount shows whether it has subscribed and whether it leaves on destruction.
class SegmentSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<IDnxSegmentEventsSubscription>> {
 public:
  void Switch(std::optional<DnxSegmentDescription> before, std::optional<DnxSegmentDescription> after) {
    DnxSegmentSwitch change{std::move(before), std::move(after)};
    for (oru::IObject* sink : sinks().TakeSnapshot()) static_cast<IDnxSegmentEvents*>(sink)->OnSegmentSwitched(change);
  }
  uint32_t SinkCount() const { return sinks().TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}
};

// An empty current means that the client knows no segment; the output is then left as it was and
// the caller gets eNotFound.
class SegmentProvider final : public oru::UncountedObjectImpl<IDnxSegmentProvider> {
 public:
  oru::result_t GetCurrentSegment(DnxSegmentDescription* segment) override {
    if (!current) return oru::eNotFound;
    *segment = *current;
    return oru::sOk;
  }
  std::optional<DnxSegmentDescription> current;

 protected:
  void DeleteThis() override {}
};

// Hands out a cancel handle for every alert it accepts.
class Resolver final : public oru::UncountedObjectImpl<IAlertRequestResolver> {
 public:
  // Strings and request data are copied, because the originals are only lent for the call. The
  // callback is shared, which keeps it callable even after the logic has gone.
  struct Call {
    std::u16string first;
    std::u16string second;
    uint32_t number;
    oru::types::serid_t serid;
    SwitchedDnxSegmentRequest data;
    oru::objptr_t<IAlertRequestCallback> callback;
  };
  oru::result_t Resolve() override { return oru::eNotImplemented; }
  oru::result_t ResolveAsync(const TaskDescriptor& task, const AlertRequestRef& request,
                             IAlertRequestCallback* callback, ICancellable** cancel) override {
    std::lock_guard lock(m_mutex);
    Call call{std::u16string(task.first.view()), std::u16string(task.second.view()), task.number, request.serid,
              {}, oru::objptr_t<IAlertRequestCallback>::share(callback)};
    // The value pointer is untyped, so the cast is valid only under the matching serid. For
    // another serid the data stays at its defaults.
    if (request.serid == kSwitchedDnxSegmentRequestSerId) {
      call.data = *static_cast<const SwitchedDnxSegmentRequest*>(request.value);
    }
    calls.push_back(std::move(call));
    // The call is already recorded at this point, so Count includes refused requests. Without an
    // error the caller receives its own reference to the handle, hence the AddRef.
    if (answer < 0) return answer;
    handle.AddRef();
    *cancel = &handle;
    return oru::sOk;
  }
  void Answer(size_t n, oru::result_t result) {
    // The callback is taken out under the lock but run after it is released. The logic may react
    // with another ResolveAsync, which would deadlock on this non-recursive mutex. An index that
    // was never recorded makes at throw.
    oru::objptr_t<IAlertRequestCallback> callback;
    {
      std::lock_guard lock(m_mutex);
      callback = calls.at(n).callback;
    }
    callback->OnResolved(result);
  }
  size_t Count() {
    std::lock_guard lock(m_mutex);
    return calls.size();
  }

  std::mutex m_mutex;
  std::vector<Call> calls;
  oru::result_t answer = 0;
  ui_bridge::test::RecordingCancellable handle;

 protected:
  void DeleteThis() override {}
};

class SwitchedListener final : public oru::UncountedObjectImpl<IDnxSegmentSwitchedEvents> {
 public:
  // Writes each event as kind:name, so a national segment reads 2:ru, and kind 1 with an empty
  // name reads 1:.
  oru::result_t OnDnxSegmentSwitched(uint32_t kind, const oru::string8_t& name) override {
    std::lock_guard lock(m_mutex);
    heard.push_back(std::to_string(kind) + ":" + std::string(name.view()));
    return oru::sOk;
  }
  // Empties the record as it returns it, so each check sees what was fired since the previous
  // Take.
  std::vector<std::string> Take() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> taken;
    taken.swap(heard);
    return taken;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<std::string> heard;
};

// The real storage, whose structure writes can be made to fail.
class FailingStructure final : public oru::ObjectImpl<bl::IPersistentStructure> {
 public:
  FailingStructure(bl::IPersistentStructure* inner, std::atomic<oru::result_t>* failure)
      : m_inner(inner), m_failure(failure) {}
  void Lock() override { m_inner->Lock(); }
  bool TryLock() override { return m_inner->TryLock(); }
  void Unlock() override { m_inner->Unlock(); }
  oru::result_t Set(const oru::anydescrptr_holder_t<>& value) override {
    if (m_failure->load() < 0) return m_failure->load();
    return m_inner->Set(value);
  }
  oru::anydescrptr_holder_t<> Get() override { return m_inner->Get(); }

 private:
  ~FailingStructure() override = default;
  oru::objptr_t<bl::IPersistentStructure> m_inner;
  std::atomic<oru::result_t>* m_failure;
};

// Wraps each structure it hands out. They share one failure code, so a test can switch failing on
// and off after the logic has already fetched its structure. The inner pointer is not owned, so
// the real storage must live longer than this wrapper.
class FailingStorage final : public oru::UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  explicit FailingStorage(bl::IPersistentStorage* inner) : m_inner(inner) {}
  void Lock() override { m_inner->Lock(); }
  bool TryLock() override { return m_inner->TryLock(); }
  void Unlock() override { m_inner->Unlock(); }
  bl::IPersistentValue* GetValue(const std::string& node, const std::string& name, const oru::variant_t& initial,
                                 bool sensitive) override {
    return m_inner->GetValue(node, name, initial, sensitive);
  }
  bl::IPersistentStructure* GetStructure(const std::string& node, const std::string& name,
                                         const oru::anydescrptr_holder_t<>& initial, bool sensitive) override {
    bl::IPersistentStructure* inner = m_inner->GetStructure(node, name, initial, sensitive);
    if (inner == nullptr) return nullptr;
    return new FailingStructure(inner, &failure);
  }
  std::atomic<oru::result_t> failure{0};

 protected:
  void DeleteThis() override {}

 private:
  bl::IPersistentStorage* m_inner;
};

// The older framework's action information the alert is shown with.
class SegmentAction : public cSerializableOf<SegmentAction, cSerializable, kSwitchedSegmentActionSerId> {
 public:
  oru::result_t CopyFields(const SegmentAction&) noexcept { return oru::sOk; }
};
class OtherAction : public cSerializableOf<OtherAction, cSerializable, 0x130C01> {
 public:
  oru::result_t CopyFields(const OtherAction&) noexcept { return oru::sOk; }
};

// The flag is the sole difference between the two helpers. In these tests a segment with it set is
// stored as kind 2 and can lead to an alert, and one without it is stored as kind 1.
DnxSegmentDescription National(const char* name) { return {oru::string8_t(name), true}; }
DnxSegmentDescription Global(const char* name) { return {oru::string8_t(name), false}; }

class DnxMonitorLogicTest : public ::testing::Test {
 protected:
  // The storage components have to be registered before the storage is opened, and the wrapper
  // needs the opened storage. Make comes last because AcquireDependencies expects the services to
  // be there already.
  DnxMonitorLogicTest() {
    oru::CheckResult(oru_host::RegisterStorageComponents(*host, folder.path()), "test", 1);
    oru::CheckResult(bl::OpenPersistentStorageAt(host.get(), kStoragePath, real_storage.put()), "test", 2);
    storage.emplace(real_storage.get());
    setting.core.Provide(bl::IPersistentStorage::iid, &*storage);
    setting.locator.Provide(IDnxSegmentEventsSubscription::iid, &segments);
    setting.locator.Provide(IDnxSegmentProvider::iid, &provider);
    setting.locator.Provide(IAlertRequestResolver::iid, &resolver);
    bus[IDnxSegmentSwitchedEvents::iid]->Subscribe(&listener);
    Make();
  }
  // Takes things down against the order of dependence: the logic uses the wrapper, the wrapper
  // points to the real storage, and that came from the host.
  ~DnxMonitorLogicTest() override {
    logic.reset();
    bus[IDnxSegmentSwitchedEvents::iid]->Unsubscribe(&listener);
    storage.reset();
    real_storage.reset();
    host->Clear();
  }

  // Also serves as a restart. The old logic goes first, so it has left the segment source before
  // the new one subscribes, while the stored data stays. AcquireDependencies is called by hand
  // here, and it throws when a needed service is absent.
  void Make() {
    logic.reset();
    product_platform::ILogic* made = nullptr;
    kDnxMonitorLogicRegistration.creator(&made, setting.context);
    logic.attach(static_cast<DNXMonitorLogic*>(made));
    logic->AcquireDependencies();
  }
  void Start() {
    FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  }
  // A national segment "ru" accepted `age` (100-ns units) before now.
  void AcceptedAgo(int64_t age) {
    // Sets the clock back, accepts, then sets it forward again, so the entry carries the time now
    // minus age. The switch that follows makes the logic judge that entry. A negative age works
    // through unsigned wrap-around: with -10 the entry is stamped 10 units after the present.
    clock.SetSystemTime(clock.SystemTimeAsFileTime() - static_cast<uint64_t>(age));
    ASSERT_EQ(logic->AcceptSegment(2, oru::string8_t("ru")), 0);
    clock.SetSystemTime(clock.SystemTimeAsFileTime() + static_cast<uint64_t>(age));
    segments.Switch(Global("global"), National("ru"));
  }
  // Reads through the real storage and not the failing wrapper, so it shows what was truly kept.
  // When no list of this type comes back, the result is an empty one.
  DnxNotificationDataList Stored() {
    DnxNotificationDataList empty;
    oru::objptr_t<bl::IPersistentStructure> value(real_storage->GetStructure(
        kDnxMonitorNode, kDnxNotificationDataListName,
        oru::anydescrptr_holder_t<>(&empty, DnxNotificationDataList_SerObjTraits::descriptor, nullptr)));
    const DnxNotificationDataList* list = value->Get().get<DnxNotificationDataList>();
    return list != nullptr ? *list : DnxNotificationDataList{};
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }

  // The order of these members matters: the clock precedes its override, the host precedes the
  // storage opened from it, and the bus follows setting, whose locator it uses.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> real_storage;
  std::optional<FailingStorage> storage;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IDelayedStartupEvents::iid, IAskActionAppearanceEvents::iid,
                                        IDnxSegmentSwitchedEvents::iid}};
  SegmentSource segments;
  SegmentProvider provider;
  Resolver resolver;
  SwitchedListener listener;
  oru::objptr_t<DNXMonitorLogic> logic;
};

TEST_F(DnxMonitorLogicTest, TheRegistrationAndTheSubscriptions) {
  const auto& r = kDnxMonitorLogicRegistration;
  EXPECT_EQ(r.clsid, 0xEE33C482u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xE2E06DE0}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0xAD95B0C3}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0x0E4635D7}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xBD759B4F, 0xF7C82FD3}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.firedEvents), bl_test::Ids{0x9822F476}));
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(segments.SinkCount(), 1u);
  EXPECT_EQ(logic->Reserved3(), static_cast<oru::result_t>(0x80000043));
  logic.reset();
  EXPECT_EQ(segments.SinkCount(), 0u);
  setting.locator.Provide(IDnxSegmentEventsSubscription::iid, nullptr);
  // The segment subscription is mandatory: a logic made without it must fail loudly instead of
  // staying deaf to switches.
  EXPECT_THROW(Make(), oru::CheckResultFailedException);
}

TEST_F(DnxMonitorLogicTest, AnAcceptanceHoldsForExactly183Days) {
  // An age of exactly 183 days is still within the limit and one unit more is past it, so the
  // comparison must include the boundary.
  AcceptedAgo(k183Days);
  EXPECT_EQ(resolver.Count(), 0u);
  listener.Take();

  // The new logic works on the same stored list, where the second acceptance updates the time kept
  // for "ru".
  logic.reset();
  Make();
  AcceptedAgo(k183Days + 1);
  ASSERT_EQ(resolver.Count(), 1u);
  const Resolver::Call& call = resolver.calls[0];
  EXPECT_EQ(call.first, u"AskSwitchedDNXSegmentRequest");
  EXPECT_EQ(call.second, u"AskSwitchedDNXSegmentRequest");
  EXPECT_EQ(call.number, 0u);
  EXPECT_EQ(call.serid, 0xED691832u);
  EXPECT_EQ(call.data.segmentKind, 2u);
  EXPECT_TRUE(call.data.segmentName.empty());
  // The first 1: comes from the acceptance, the second from the switch itself, and 2:ru from the
  // decision to ask.
  EXPECT_EQ(listener.Take(), (std::vector<std::string>{"1:", "1:", "2:ru"}));

  // A clock set back does not ask.
  logic.reset();
  Make();
  // The acceptance now lies in the future, so the elapsed time is negative. It must count as still
  // valid and not turn into a huge unsigned age.
  AcceptedAgo(-10);
  EXPECT_EQ(resolver.Count(), 1u);
}

TEST_F(DnxMonitorLogicTest, ASwitchToTheGlobalSegmentLeavesTheNationalOne) {
  segments.Switch(Global("global"), National("ru"));
  ASSERT_EQ(resolver.Count(), 1u);
  listener.Take();
  // Leaving the national segment withdraws the open alert and fires just 1:, with no new request.
  // The global segment is added as a second entry behind "ru".
  segments.Switch(National("ru"), Global("global"));
  EXPECT_EQ(Stored().currentSegmentName.view(), "global");
  EXPECT_EQ(listener.Take(), std::vector<std::string>{"1:"});
  EXPECT_EQ(resolver.handle.Cancels(), 1u);
  EXPECT_EQ(resolver.Count(), 1u);
  const DnxNotificationDataList list = Stored();
  ASSERT_EQ(list.lst.size(), 2u);
  EXPECT_EQ(list.lst[1].dnxSegmentName.view(), "global");
  EXPECT_EQ(list.lst[1].dnxSegment, 1u);
  EXPECT_FALSE(list.lst[1].accepted);
  // An entry that was never accepted holds the largest 64-bit value as its time, so code that does
  // arithmetic on it has to look at accepted first.
  EXPECT_EQ(list.lst[1].lastSegmentAcceptedTime, ~uint64_t{0});
}

TEST_F(DnxMonitorLogicTest, AnAbsentSideOrEqualNamesChangeNothing) {
  // The third row shows that segments are compared by name alone: a different flag under the same
  // name is no switch. Such changes are still traced, but nothing is stored, fired or asked.
  const struct {
    std::optional<DnxSegmentDescription> before;
    std::optional<DnxSegmentDescription> after;
  } cases[] = {
      {std::nullopt, National("ru")},
      {National("ru"), std::nullopt},
      {Global("ru"), National("ru")},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    segments.Switch(c.before, c.after);
    EXPECT_TRUE(listener.Take().empty());
  }
  EXPECT_EQ(resolver.Count(), 0u);
  EXPECT_TRUE(Stored().lst.empty());
  EXPECT_TRUE(Traced(700, "DNX segment switched. old: undefined, new: ru notification - yes"));
}

TEST_F(DnxMonitorLogicTest, TheAlertsAnswer) {
  segments.Switch(Global("global"), National("ru"));
  listener.Take();
  // Moves the time on, so the stamp checked below must come from the moment of the answer and not
  // from that of the switch.
  clock.Advance(5000);
  // A result of 0 is the user's acceptance. The entry is marked and 1: is fired, but nothing is
  // cancelled, because the alert has ended by itself.
  resolver.Answer(0, 0);
  EXPECT_TRUE(Traced(700, "Accept national DNX segment"));
  const DnxNotificationDataList list = Stored();
  ASSERT_EQ(list.lst.size(), 1u);
  EXPECT_TRUE(list.lst[0].accepted);
  EXPECT_EQ(list.lst[0].lastSegmentAcceptedTime, clock.SystemTimeAsFileTime());
  EXPECT_EQ(listener.Take(), std::vector<std::string>{"1:"});
  EXPECT_EQ(resolver.handle.Cancels(), 0u);
  resolver.Answer(0, 0);  // the answer runs once
  EXPECT_TRUE(listener.Take().empty());

  segments.Switch(Global("global"), National("kz"));
  ASSERT_EQ(resolver.Count(), 2u);
  // Any code the logic does not expect is traced and leaves the new entry unaccepted.
  resolver.Answer(1, 0x80000067);
  EXPECT_TRUE(Traced(500, "Unexpected result: 0x80000067"));
  EXPECT_FALSE(Stored().lst.back().accepted);

  // An answer after the logic went does nothing.
  segments.Switch(Global("global"), National("by"));
  // The resolver still owns the callback, so the answer below does reach it. The callback has to
  // notice that its logic is gone.
  logic.reset();
  listener.Take();
  resolver.Answer(2, 0);
  EXPECT_TRUE(listener.Take().empty());
}

TEST_F(DnxMonitorLogicTest, ASecondAskWhileAnAlertIsPendingOnlyFires) {
  provider.current = National("ru");
  Start();
  ASSERT_EQ(resolver.Count(), 1u);
  listener.Take();
  // Called directly and not through the bus, while the first alert is still unanswered. The event
  // is fired again so that listeners are up to date, but no second request may go out.
  logic->OnDelayedStartup();
  EXPECT_EQ(listener.Take(), std::vector<std::string>{"2:ru"});
  EXPECT_EQ(resolver.Count(), 1u);
  bool traced = false;
  for (const std::string& line : setting.Lines(300)) {
    // One traced line has to contain all three fragments: the place, the checked expression and
    // the message.
    traced = traced || (line.find("dnx_monitor_logic:277") != std::string::npos &&
                        line.find("m_pendingAlert ? oru::eAlreadyDone : oru::sOk") != std::string::npos &&
                        line.find("Alert already showed") != std::string::npos);
  }
  EXPECT_TRUE(traced);
}

TEST_F(DnxMonitorLogicTest, TheStoredKindDecidesAtTheDelayedStartAndSurvivesARestart) {
  provider.current = National("ru");
  Start();
  EXPECT_TRUE(Traced(700, "new segment on startup is \"ru\""));
  ASSERT_EQ(resolver.Count(), 1u);

  // A restart: a new logic over what was stored; the client knows nothing.
  provider.current.reset();
  logic.reset();
  Make();
  Start();
  EXPECT_EQ(resolver.Count(), 2u);
  EXPECT_EQ(Stored().currentSegmentName.view(), "ru");

  // Kind 1 stored: nothing.
  segments.Switch(National("ru"), Global("global"));
  logic.reset();
  Make();
  Start();
  EXPECT_EQ(resolver.Count(), 2u);
}

TEST_F(DnxMonitorLogicTest, AcceptanceOfANewNameAppendsItAndCancelsThePendingAlert) {
  segments.Switch(Global("global"), National("ru"));
  listener.Take();
  // The accepted name differs from the one the alert is about. The alert is cancelled all the
  // same, and "kz" is appended as an accepted entry while "ru" remains the current segment.
  EXPECT_EQ(logic->AcceptSegment(2, oru::string8_t("kz")), 0);
  EXPECT_EQ(resolver.handle.Cancels(), 1u);
  EXPECT_EQ(listener.Take(), std::vector<std::string>{"1:"});
  const DnxNotificationDataList list = Stored();
  ASSERT_EQ(list.lst.size(), 2u);
  EXPECT_EQ(list.lst[1].dnxSegmentName.view(), "kz");
  EXPECT_EQ(list.lst[1].dnxSegment, 2u);
  EXPECT_TRUE(list.lst[1].accepted);
  EXPECT_EQ(list.lst[1].lastSegmentAcceptedTime, clock.SystemTimeAsFileTime());
  EXPECT_EQ(list.currentSegmentName.view(), "ru") << "not changed by an acceptance";
}

TEST_F(DnxMonitorLogicTest, AFailedWriteIsTracedAndNothingIsToldOfIt) {
  constexpr oru::result_t kFull = static_cast<oru::result_t>(0x80000055);
  // Storing comes before telling. When the write fails, the switch ends there: one trace, no event
  // and no request, so listeners never hear of a state that was not kept.
  storage->failure = kFull;
  segments.Switch(Global("global"), National("ru"));
  EXPECT_EQ(setting.CountContaining("dnx_monitor_logic:290"), 1u);
  EXPECT_TRUE(Stored().lst.empty());
  EXPECT_TRUE(listener.Take().empty());
  EXPECT_EQ(resolver.Count(), 0u);

  // The delayed start follows the same rule: the provider names a national segment, but with
  // writes still failing nothing is fired or asked.
  provider.current = National("ru");
  Start();
  EXPECT_TRUE(listener.Take().empty());
  EXPECT_EQ(resolver.Count(), 0u);

  storage->failure = 0;
  segments.Switch(Global("global"), National("ru"));
  ASSERT_EQ(resolver.Count(), 1u);
  listener.Take();

  // An acceptance that could not be kept is answered with the store's code;
  // the alert and the notification stay.
  storage->failure = kFull;
  // The error must leave memory and storage in step: the entry stays unaccepted, and the open
  // alert is not cancelled, so the user can still answer it.
  EXPECT_EQ(logic->AcceptSegment(2, oru::string8_t("ru")), kFull);
  EXPECT_TRUE(listener.Take().empty());
  EXPECT_EQ(resolver.handle.Cancels(), 0u);
  EXPECT_FALSE(Stored().lst[0].accepted);

  // So is an answered alert, which is over all the same: the next start asks again.
  resolver.Answer(0, 0);
  EXPECT_TRUE(listener.Take().empty());
  EXPECT_FALSE(Stored().lst[0].accepted);
  storage->failure = 0;
  // The alert no longer counts as pending although its acceptance was lost. Otherwise this call
  // would only fire the event, and the count would stay at 1.
  logic->OnDelayedStartup();
  EXPECT_EQ(resolver.Count(), 2u);
}

TEST_F(DnxMonitorLogicTest, NoAlertWhileStoppingOrWithoutAResolver) {
  setting.core.SetStopping(true);
  // A stopping product still stores the switch and fires both events; only the alert request is
  // held back.
  segments.Switch(Global("global"), National("ru"));
  EXPECT_EQ(resolver.Count(), 0u);
  EXPECT_EQ(listener.Take(), (std::vector<std::string>{"1:", "2:ru"}));
  setting.core.SetStopping(false);
  // Removes the resolver after the logic was made, and the missing service must show up at the
  // next ask as a traced error and not as a crash.
  setting.locator.Provide(IAlertRequestResolver::iid, nullptr);
  segments.Switch(Global("global"), National("kz"));
  EXPECT_EQ(setting.CountContaining("dnx_monitor_logic:302"), 1u);
}

TEST_F(DnxMonitorLogicTest, TheSegmentAlertWaitsForAUserInterface) {
  SegmentAction segment_action;
  OtherAction other_action;
  // The flag is raised only for the segment alert's own action. A foreign action or a null one
  // leaves it at 0, and in the last row the null flag pointer must not be written through.
  const struct {
    cSerializable* action;
    bool pointer;
    uint32_t flag;
  } cases[] = {{&segment_action, true, 1}, {&other_action, true, 0}, {nullptr, true, 0}, {&segment_action, false, 0}};
  for (const auto& c : cases) {
    uint32_t flag = 0;
    FireEvent(bus[IAskActionAppearanceEvents::iid], &IAskActionAppearanceEvents::AdjustAppearance, c.action, 0u,
              static_cast<GuiId*>(nullptr), c.pointer ? &flag : static_cast<uint32_t*>(nullptr));
    EXPECT_EQ(flag, c.flag);
  }
}

}  // namespace
}  // namespace dnx
