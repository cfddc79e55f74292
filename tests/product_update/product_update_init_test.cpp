/*
 * Drives ProductUpdateInit, the state machine that runs ahead of the main one, with posted events
 * and watches what it does through three hooks. Until both a start-up and a user interface have
 * been reported, it answers try-starts and keeps settings itself; afterwards events such as
 * InstallAllowed go to the forward hook, which here plays the main machine. The fixture counts the
 * initialise and traceState calls and records what is forwarded. Clock, storage and tracer are
 * doubles, so stored times and trace lines can be compared exactly.
 */
#include "product_update/product_update_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "runtime/result.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/memory_tracer.h"
#include "product_update/logic_trace.h"
#include "runtime/module_tracer.h"
#include "win32/system/clock.h"

namespace bl::product_update {
namespace {

// 2024-01-01 00:00:00 UTC.
constexpr uint64_t kNowFileTime = 133'485'408'000'000'000;
// The same moment as kNowFileTime, which counts 100 ns ticks from 1601: 133,485,408,000,000,000 /
// 10,000,000 = 13,348,540,800 s, less the 11,644,473,600 s between 1601 and 1970. Change both
// constants together.
constexpr int64_t kNowUnix = 1'704'067'200;

class InitTest : public ::testing::Test {
 protected:
  InitTest() { oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer); }
  // The tracer holder is global, so it has to let go of m_tracer while that member still exists;
  // this body runs before the members are destroyed.
  ~InitTest() override { oru::detail::GetModuleTracerHolder().reset(); }

  ProductUpdateInit::Hooks MakeHooks() {
    ProductUpdateInit::Hooks hooks;
    hooks.initialize = [this] { ++m_initialized; };
    hooks.forward = [this](StateMachine::EventValue event) {
      if (auto* updater = event.get<UpdaterTryStartData>()) {
        m_forwarded.push_back("UpdaterTryStart");
        // Differs from the 0 that the init object grants by itself, so a caller that receives this
        // value was answered through the hook.
        updater->request->Answer(static_cast<oru::result_t>(0x80000068));
      } else if (auto* migration = event.get<MigrationTryStartData>()) {
        m_forwarded.push_back("MigrationTryStart");
        migration->request->Answer(0);
      } else if (event.get<Event::InstallAllowed>() != nullptr) {
        m_forwarded.push_back("InstallAllowed");
      } else {
        m_forwarded.push_back("other");
      }
    };
    hooks.traceState = [this] { ++m_state_traces; };
    return hooks;
  }

  // Whole lines, each under the logic's name.
  size_t Count(const std::string& text) const {
    const auto texts = m_tracer.Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), std::string(test::kLogicPrefix) + text));
  }

  win32::ManualClock m_clock{kNowFileTime};
  // Declared after m_clock so that the override ends before the clock it points to is destroyed.
  win32::ScopedClockOverride m_clock_override{m_clock};
  oru::test::MemoryPersistentStorage m_storage;
  oru::test::MemoryTracer m_tracer{1000};
  oru::objptr_t<oru::ITracer> m_logic_tracer = test::MakeLogicTracer(&m_tracer);
  int m_initialized = 0;
  int m_state_traces = 0;
  std::vector<std::string> m_forwarded;
};

TEST_F(InitTest, WithOnlyTheDelayedStartItNeverInitialisesAndAnswersTryStartsItself) {
  ProductUpdateInit init(&m_storage, m_logic_tracer.get(), MakeHooks());
  init.Post(Event::OnStartup{true});
  // Both values of the flag are posted: neither can stand in for the missing user interface.
  init.Post(Event::OnStartup{false});
  EXPECT_EQ(init.currentState(), ProductUpdateInit::NotInitialized);
  // Starting from -1 means the zeros checked below were really written by the thread.
  oru::result_t updater = -1;
  oru::result_t migration = -1;
  std::thread other([&] {
    updater = init.OnTaskPreprocessStart("Updater");
    migration = init.TryStartMigration();
  });
  // The join comes before the results are read; without it the two threads would race on them.
  other.join();
  EXPECT_EQ(updater, 0);
  EXPECT_EQ(migration, 0);
  EXPECT_TRUE(init.updaterRunning());
  EXPECT_TRUE(init.migrationRunning());
  EXPECT_EQ(Count("Wait for UpdaterTryStart event processing"), 1u);
  EXPECT_EQ(Count("Can start updater: 0x00000000"), 1u);
  EXPECT_EQ(Count("Wait for MigrationTryStart event processing"), 1u);
  EXPECT_EQ(Count("Can start migration: 0x00000000"), 1u);
  init.Post(Event::UpdaterFinished{});
  EXPECT_FALSE(init.updaterRunning());
  EXPECT_EQ(m_initialized, 0);
  EXPECT_TRUE(m_forwarded.empty());

  // Another task starts at once, without a request.
  m_tracer.ClearRecords();
  EXPECT_EQ(init.OnTaskPreprocessStart("Scan_My_Computer"), 0);
  EXPECT_TRUE(m_tracer.Texts().empty());
}

TEST_F(InitTest, StartUpAndAUserInterfaceInitialiseOnceAndStoreTheFirstStartTime) {
  ProductUpdateInit init(&m_storage, m_logic_tracer.get(), MakeHooks());
  // The user interface comes first here and second in ALaterStartKeepsTheFirstStartTime: the order
  // does not matter, but one event alone does not initialise.
  init.Post(Event::GuiReady{});
  EXPECT_EQ(m_initialized, 0);
  init.Post(Event::OnStartup{true});
  EXPECT_EQ(init.currentState(), ProductUpdateInit::Initialized);
  EXPECT_EQ(m_initialized, 1);
  EXPECT_EQ(Count("Init state machine transition NotInitialized -> Initializing"), 1u);
  EXPECT_EQ(Count("Init state machine transition Initializing -> Initialized"), 1u);
  EXPECT_EQ(Count("Initialize done"), 1u);
  EXPECT_EQ(m_storage.Get<int64_t>("ProductUpdate", "FirstStartupTime"), kNowUnix);

  // Later notifications change nothing in the init machine and go on.
  init.Post(Event::OnStartup{true});
  init.Post(Event::GuiReady{});
  // Posted before initialisation, this event would clear the field itself. Now it is handed on
  // instead, so installAllowed() stays true and the forward hook records it, while the repeated
  // OnStartup and GuiReady are not forwarded.
  init.Post(Event::InstallAllowed{false});
  EXPECT_EQ(m_initialized, 1);
  EXPECT_EQ(Count("Initialize done"), 1u);
  EXPECT_TRUE(init.installAllowed());
  EXPECT_EQ(m_forwarded, (std::vector<std::string>{"InstallAllowed"}));
  // The main machine answers the try-starts now.
  EXPECT_EQ(init.TryStartUpdater(), static_cast<oru::result_t>(0x80000068));
  EXPECT_FALSE(init.updaterRunning());
}

TEST_F(InitTest, ALaterStartKeepsTheFirstStartTime) {
  // An earlier time than the clock's 1,704,067,200, so an overwrite at this start would show.
  m_storage.Seed("ProductUpdate", "FirstStartupTime", oru::variant_t(int64_t{1'600'000'000}));
  ProductUpdateInit init(&m_storage, m_logic_tracer.get(), MakeHooks());
  init.Post(Event::OnStartup{true});
  init.Post(Event::GuiReady{});
  EXPECT_EQ(m_initialized, 1);
  EXPECT_EQ(m_storage.Get<int64_t>("ProductUpdate", "FirstStartupTime"), 1'600'000'000);
}

TEST_F(InitTest, NotificationsBeforeInitialisationSetTheFields) {
  ProductUpdateInit init(&m_storage, m_logic_tracer.get(), MakeHooks());
  init.Post(Event::SilentBalloonMode{true});
  init.Post(Event::InstallAllowed{false});
  init.Post(Event::TracesEnabled{});
  EXPECT_TRUE(init.silentBalloonMode());
  EXPECT_FALSE(init.installAllowed());
  EXPECT_EQ(m_state_traces, 1);
  init.Post(Event::SilentBalloonMode{false});
  EXPECT_FALSE(init.silentBalloonMode());
  EXPECT_TRUE(m_forwarded.empty());
}

}  // namespace
}  // namespace bl::product_update
