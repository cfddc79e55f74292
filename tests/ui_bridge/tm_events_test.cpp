#include "ui_bridge/tm_events.h"

#include <gtest/gtest.h>

#include <string>

#include "core/framework/events_dispatcher.h"
#include "core/public/bl_core_object.h"
#include "core/public/bl_settings.h"
#include "doubles/core_hosts.h"
#include "doubles/scripted_logic.h"
#include "oru_host/life_cycle_components.h"
#include "runtime/objptr.h"

namespace ui_bridge {
namespace {

using product_platform::test::Scripted;
using product_platform::test::ScriptedCall;
using product_platform::test::ScriptedJournal;
using product_platform::test::ScriptedLogic;
using product_platform::test::ScriptedSpec;

constexpr oru::clsid_t kSinkClass = 0x5A5A1089;

// The stand-in as the task manager reaches it: through the core's client,
// with a subscriber of the settings event on the container's dispatcher.
class TmEventsTest : public ::testing::Test {
 protected:
  TmEventsTest() {
    ScriptedJournal::Clear();
    oru_host::RegisterLifeCycleComponents(*hosts.locator);
    ScriptedSpec spec{{Scripted<ITaskSettingsChangedEvents>(4)}};
    spec.Handle(ITaskSettingsChangedEvents::iid, 3, [](ScriptedCall& call) {
      call.text = std::string("'") + reinterpret_cast<const char*>(call.args[0]) + "'," +
                  std::to_string(static_cast<uint32_t>(call.args[2])) + "," +
                  std::to_string(static_cast<uint32_t>(call.args[3])) + "," +
                  std::to_string(static_cast<uint32_t>(call.args[4]));
      return uintptr_t{0};
    });
    sink = ScriptedLogic::Create(kSinkClass, nullptr, std::move(spec));
    EXPECT_NE(hosts.MakeCore(), nullptr);
    EXPECT_EQ(hosts.Start(), 0);
    void* raw = nullptr;
    EXPECT_EQ(hosts.locator->GetInterface(product_platform::SubscriptionIdOf(ITaskSettingsChangedEvents::iid), 0, &raw),
              0);
    dispatcher =
        oru::objptr_t<product_platform::IEventsDispatcher>(static_cast<product_platform::IEventsDispatcher*>(raw));
    if (dispatcher) dispatcher->Subscribe(sink->Interface(ITaskSettingsChangedEvents::iid));
  }
  ~TmEventsTest() override {
    if (dispatcher) dispatcher->Unsubscribe(sink->Interface(ITaskSettingsChangedEvents::iid));
    dispatcher.reset();
    hosts.Stop();
  }

  oru::result_t SettingsChanged(const char* profile, void* settings, uint32_t level, uint32_t kind, uint32_t extra) {
    return hosts.CallTaskManagerClient<belvok::TmSettingsChangedOp>(belvok::kTmSettingsChanged, profile, settings,
                                                                    level, kind, extra);
  }

  product_platform::test::CoreHosts hosts;
  oru::objptr_t<ScriptedLogic> sink;
  oru::objptr_t<product_platform::IEventsDispatcher> dispatcher;
};

TEST_F(TmEventsTest, SettingsChangesFireTheEventButForKindsFourAndSeven) {
  ASSERT_TRUE(dispatcher);
  cTaskSettings settings;
  struct Case {
    const char* profile;
    uint32_t kind;
    const char* event;  // null: none
  };
  for (const Case c : {Case{"Updater", 1, "'Updater',5,1,9"}, Case{nullptr, 3, "'',5,3,9"}, Case{"Updater", 4, nullptr},
                       Case{"Updater", 7, nullptr}}) {
    ScriptedJournal::Clear();
    EXPECT_EQ(SettingsChanged(c.profile, &settings, 5, c.kind, 9), 0) << c.kind;
    const auto events = ScriptedJournal::Calls(kSinkClass);
    if (c.event == nullptr) {
      EXPECT_TRUE(events.empty()) << c.kind;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.kind;
      EXPECT_EQ(events[0].text, c.event);
      EXPECT_EQ(events[0].args[1], reinterpret_cast<uintptr_t>(&settings));
    }
  }
}

TEST_F(TmEventsTest, NullSettingsAndTheOtherRequests) {
  ScriptedJournal::Clear();
  EXPECT_EQ(SettingsChanged("Updater", nullptr, 0, 1, 0), oru::eInvalidArgument);
  EXPECT_TRUE(ScriptedJournal::Calls(kSinkClass).empty());
  int data = 0;
  uint32_t flag = 0;
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmGetStatisticsOp>(3, 0u, static_cast<void*>(&data)), kTmNotHandled);
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmRequestOp>(5, 1u, 2u, 3u, 4u), kTmNotHandled);
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmAskActionOp>(
                7, static_cast<void*>(nullptr), 1u, static_cast<void*>(nullptr), static_cast<void*>(nullptr), &flag),
            kTmNotHandled);
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmFilterTaskMessageOp>(9, 1u, 2u, 3u, 4u, 5u), kTmNotHandled);
}

}  // namespace
}  // namespace ui_bridge
