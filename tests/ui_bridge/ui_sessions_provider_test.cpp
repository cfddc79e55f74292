#include "ui_bridge/ui_sessions_provider.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/identity_fixture.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/vector.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

constexpr uint64_t kNow = 0x01DB'1234'5678'0000ull;

// What a subscriber heard.
struct Heard {
  bool connected;
  uint32_t pid;
  uint64_t gui;
  std::string sid;
  uint64_t time;
  friend bool operator==(const Heard&, const Heard&) = default;
};

class RecordingSessionEvents final : public oru::UncountedObjectImpl<IUiSessionEvents> {
 public:
  oru::result_t OnUiConnected(const UiSessionInfo* info) override { return Add(true, *info); }
  oru::result_t OnUiDisconnected(const UiSessionInfo* info) override { return Add(false, *info); }
  std::vector<Heard> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t Add(bool connected, const UiSessionInfo& info) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(Heard{connected, info.processId, info.guiId.value(), info.userSid.c_str(), info.readyTime});
    return oru::sOk;
  }
  mutable std::mutex m_mutex;
  std::vector<Heard> m_events;
};

class UiSessionsProviderTest : public win32::test::IdentityFixture {
 protected:
  UiSessionsProviderTest() {
    clock.SetSystemTime(kNow);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    user = User(u"ui", 1501);
    win32::AddProcess(101, user, u"\\Device\\HarddiskVolume1\\ui.exe", 1);
    win32::AddProcess(102, user, u"\\Device\\HarddiskVolume1\\ui.exe", 2);
    product_platform::ILogic* made = nullptr;
    kUiSessionsProviderRegistration.creator(&made, setting.context);
    logic = static_cast<UiSessionsProvider*>(made);
    EXPECT_EQ(logic->Subscribe(static_cast<IUiSessionEvents*>(&events)), 0);
  }
  ~UiSessionsProviderTest() override {
    pool.DropAll();
    logic->Release();
  }

  std::vector<Heard> Listed() {
    oru::types::vector_t<UiSessionInfo> sessions;
    EXPECT_EQ(logic->GetUiSessions(&sessions), 0);
    std::vector<Heard> listed;
    for (const UiSessionInfo& s : sessions) {
      listed.push_back(Heard{true, s.processId, s.guiId.value(), s.userSid.c_str(), s.readyTime});
    }
    return listed;
  }
  std::string Sid() const { return win32::SidToString(user.user); }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  EventBus bus{setting.locator, {IGuiReadyEvents::iid, IGuiDisconnectedEvents::iid}};
  win32::Identity user;
  RecordingSessionEvents events;
  UiSessionsProvider* logic = nullptr;
};

TEST_F(UiSessionsProviderTest, TheRecordAndItsRegistration) {
  EXPECT_EQ(kUiSessionsProviderRegistration.clsid, 0x95FAAFDAu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kUiSessionsProviderRegistration.publishedInterfaces),
                                  bl_test::Ids{0x1D1D6868, 0xBAA9E5B6}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kUiSessionsProviderRegistration.subscribedEvents),
                                  bl_test::Ids{0x2414FBAA, 0xCB21F294}));
  EXPECT_EQ(bus.Sinks(IGuiReadyEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(IGuiDisconnectedEvents::iid), 1u);
}

TEST_F(UiSessionsProviderTest, AReadyUiIsListedAndAnnouncedFromThePipeline) {
  logic->OnGuiReady(101);
  const Heard record{true, 101, 1, Sid(), kNow};
  EXPECT_EQ(Listed(), std::vector<Heard>{record});
  EXPECT_TRUE(events.Events().empty()) << "announced on the pipeline";
  pool.RunAll();
  EXPECT_EQ(events.Events(), std::vector<Heard>{record});
}

TEST_F(UiSessionsProviderTest, TwoReadyEventsOfOnePidGiveTwoRecordsAndADisconnectRemovesTheFirst) {
  logic->OnGuiReady(101);
  clock.Advance(1000);
  logic->OnGuiReady(102);
  clock.Advance(1000);
  logic->OnGuiReady(101);
  logic->OnGuiDisconnected(101);
  const uint64_t second = kNow + 1000 * 10000;
  const uint64_t third = kNow + 2000 * 10000;
  EXPECT_EQ(Listed(), (std::vector<Heard>{{true, 102, 2, Sid(), second}, {true, 101, 1, Sid(), third}}));
  logic->OnGuiDisconnected(777);  // not listed
  pool.RunAll();
  const auto heard = events.Events();
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[3], (Heard{false, 101, 1, Sid(), kNow})) << "the record as it was stored";
}

TEST_F(UiSessionsProviderTest, AProcessWhoseUserCannotBeReadIsListedInSessionZero) {
  struct Case {
    const char* what;
    uint32_t pid;
    const char* failing_call;  // null: none
  };
  const Case cases[] = {
      {"a process that cannot be opened", 555, nullptr},
      {"a SID that cannot be made text", 101, "ConvertSidToStringSidA"},
  };
  size_t heard = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t failures = setting.Lines(300).size();
    std::optional<win32::ScopedCallFailure> failure;
    if (c.failing_call != nullptr) failure.emplace(c.failing_call, 8);
    logic->OnGuiReady(c.pid);
    failure.reset();
    const std::vector<Heard> listed = Listed();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), (Heard{true, c.pid, 0, "", kNow}));
    EXPECT_EQ(setting.Lines(300).size(), failures + 1);
    pool.RunAll();
    EXPECT_EQ(events.Events().size(), ++heard) << "announced all the same";
  }
}

TEST_F(UiSessionsProviderTest, WhileStoppingTheListChangesAndNobodyIsTold) {
  setting.core.SetStopping(true);
  logic->OnGuiReady(101);
  logic->OnGuiReady(102);
  logic->OnGuiDisconnected(101);
  EXPECT_EQ(Listed().size(), 1u);
  pool.RunAll();
  EXPECT_TRUE(events.Events().empty());
}

TEST_F(UiSessionsProviderTest, GetUiSessionsReplacesTheVectorsContent) {
  logic->OnGuiReady(102);
  oru::types::vector_t<UiSessionInfo> sessions;
  sessions.push_back(UiSessionInfo{9, GuiId::FromSession(9), {}, 9});
  sessions.push_back(UiSessionInfo{8, GuiId::FromSession(8), {}, 8});
  ASSERT_EQ(logic->GetUiSessions(&sessions), 0);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].processId, 102u);
  EXPECT_EQ(logic->GetUiSessions(nullptr), oru::eInvalidArgument);
}

}  // namespace
}  // namespace ui_bridge
