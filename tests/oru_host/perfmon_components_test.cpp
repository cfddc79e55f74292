#include "oru_host/simulations/perfmon_components.h"

#include <gtest/gtest.h>

#include <vector>

#include "doubles/temp_folder.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using product::performance::IHostPersistentStorage;
using product::performance::IRazirivurarARI;

constexpr oru::result_t kRefused = oru::MakeResult(0x80000045);
constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);

class PerfmonComponentsTest : public ::testing::Test {
 protected:
  ~PerfmonComponentsTest() override { locator->Clear(); }

  template <class I>
  oru::objptr_t<I> Get() {
    oru::objptr_t<I> out;
    locator->GetInterface(I::iid, 0, out.put_void());
    return out;
  }

  oru::test::TempFolder folder;
  std::shared_ptr<win32::SqliteRegistry> registry = win32::SqliteRegistry::Open(folder.path());
  oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
};

TEST_F(PerfmonComponentsTest, TracingSessionsAreRecordedWithIncreasingIds) {
  PerfmonComponents made;
  ASSERT_EQ(RegisterPerfmonComponents(*locator, registry, {}, &made), 0);
  auto tracing = Get<IRazirivurarARI>();
  ASSERT_TRUE(tracing);
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(tracing->StartSession(1, 0x10000, 0, &first), 0);
  ASSERT_EQ(tracing->StartSession(2, 0x30000, 100, &second), 0);
  EXPECT_LT(first, second);
  EXPECT_EQ(tracing->StartSession(1, 0, 0, nullptr), oru::eInvalidArgument);
  struct Step {
    const char* what;
    oru::result_t result;
  };
  const Step steps[] = {
      {"close before stop", tracing->CloseSession(first)},
      {"stop", tracing->StopSession(first)},
      {"stop again", tracing->StopSession(first)},
      {"close", tracing->CloseSession(first)},
      {"stop unknown", tracing->StopSession(99)},
  };
  const oru::result_t expected[] = {kNotFound, 0, kNotFound, 0, kNotFound};
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(steps[i].result, expected[i]) << steps[i].what;
  made.tracing->RefuseStop(kRefused);
  EXPECT_EQ(tracing->StopSession(second), kRefused);
  made.tracing->RefuseStart(kRefused);
  uint32_t third = 0;
  EXPECT_EQ(tracing->StartSession(1, 0, 0, &third), kRefused);
  const auto sessions = made.tracing->Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].type, 2u);
  EXPECT_EQ(sessions[1].flags, 0x30000u);
  EXPECT_EQ(sessions[1].file_size, 100u);
  EXPECT_TRUE(sessions[0].stopped && sessions[0].closed);
  EXPECT_FALSE(sessions[1].stopped);
}

TEST_F(PerfmonComponentsTest, PersistentValuesSurviveInTheRegistryDatabase) {
  PerfmonComponents made;
  ASSERT_EQ(RegisterPerfmonComponents(*locator, registry, {}, &made), 0);
  auto storage = Get<IHostPersistentStorage>();
  ASSERT_TRUE(storage);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(storage->Write("Session", bytes, sizeof bytes), 0);
  ASSERT_EQ(storage->Commit(), 0);
  uint8_t read[8] = {};
  uint32_t size = 2;
  EXPECT_EQ(storage->Read("Session", read, &size), oru::MakeResult(0x80000041));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(read[0], 0);
  size = sizeof read;
  {
    // Another host over the same database reads what was written.
    auto again = HostPersistentStorage::Create(win32::SqliteRegistry::Open(folder.path()),
                                               PerfmonComponentsOptions().storage_key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Read("Session", read, &size), 0);
  }
  EXPECT_EQ(std::vector<uint8_t>(read, read + size), std::vector<uint8_t>(bytes, bytes + 5));
  EXPECT_EQ(storage->Remove("Session"), 0);
  EXPECT_EQ(storage->Remove("Session"), kNotFound);
  size = sizeof read;
  EXPECT_EQ(storage->Read("Session", read, &size), kNotFound);
  made.persistent_storage->Refuse(kRefused);
  EXPECT_EQ(storage->Write("Session", bytes, sizeof bytes), kRefused);
  EXPECT_EQ(storage->Commit(), kRefused);
}

TEST_F(PerfmonComponentsTest, TheMonitoringInterfaceCountsItsHoldersAndTheAccessStateReachesSinks) {
  PerfmonComponents made;
  ASSERT_EQ(RegisterPerfmonComponents(*locator, registry, {}, &made), 0);
  EXPECT_EQ(made.monitoring->Holders(), 0u);
  {
    oru::objptr_t<oru::IObject> held;
    ASSERT_EQ(locator->GetInterface(product::performance::kMonitoringInterfaceId, 0, held.put_void()), 0);
    EXPECT_EQ(made.monitoring->Holders(), 1u);
  }
  EXPECT_EQ(made.monitoring->Holders(), 0u);

  class Sink final : public oru::UncountedObjectImpl<product::dnx::IDnxAccessStateEvents> {
   public:
    oru::result_t OnStateChanged(const product::dnx::DnxAccessState* state) override {
      states.push_back(*state);
      return 0;
    }
    std::vector<uint32_t> states;

   protected:
    void DeleteThis() override {}
  } sink;
  auto access = Get<product::dnx::IDnxAccessStateSubscription>();
  ASSERT_TRUE(access);
  made.dnx_access_state->SetState(1);  // nobody hears it
  ASSERT_EQ(access->Subscribe(&sink), 0);
  EXPECT_EQ(access->Subscribe(&sink), oru::eAlreadyDone);
  made.dnx_access_state->SetState(0);
  made.dnx_access_state->SetState(2);
  ASSERT_EQ(access->Unsubscribe(&sink), 0);
  EXPECT_EQ(access->Unsubscribe(&sink), kNotFound);
  made.dnx_access_state->SetState(1);
  EXPECT_EQ(sink.states, (std::vector<uint32_t>{0, 2}));
}

TEST_F(PerfmonComponentsTest, EachChangeOfTheTraceLevelIsToldToEverySink) {
  PerfmonComponentsOptions options;
  options.tracer = HostTracer::Create(700, [](uint32_t, std::string_view) {});
  PerfmonComponents made;
  ASSERT_EQ(RegisterPerfmonComponents(*locator, registry, options, &made), 0);
  class Sink final : public oru::UncountedObjectImpl<product_platform::ITraceSettingsEvents> {
   public:
    explicit Sink(std::vector<int>* calls, int id) : m_calls(calls), m_id(id) {}
    oru::result_t OnChanged() override {
      m_calls->push_back(m_id);
      return 0;
    }

   protected:
    void DeleteThis() override {}

   private:
    std::vector<int>* m_calls;
    int m_id;
  };
  std::vector<int> calls;
  Sink first(&calls, 1);
  Sink second(&calls, 2);
  auto settings = Get<product_platform::ITraceSettingsSubscription>();
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->Subscribe(&first), 0);
  ASSERT_EQ(settings->Subscribe(&second), 0);
  EXPECT_EQ(settings->Subscribe(&first), oru::eAlreadyDone);
  made.trace_settings->SetTraceLevel(300);
  EXPECT_EQ(options.tracer->TraceLevel(), 300u);
  ASSERT_EQ(settings->Unsubscribe(&first), 0);
  EXPECT_EQ(settings->Unsubscribe(&first), kNotFound);
  made.trace_settings->SetTraceLevel(700);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
  ASSERT_EQ(settings->Unsubscribe(&second), 0);
}

TEST_F(PerfmonComponentsTest, EachComponentCanBeLeftOut) {
  PerfmonComponentsOptions options;
  options.tracing = false;
  options.persistent_storage = false;
  options.monitoring = false;
  options.dnx_access_state = false;
  options.trace_settings = false;
  PerfmonComponents made;
  ASSERT_EQ(RegisterPerfmonComponents(*locator, nullptr, options, &made), 0);
  EXPECT_FALSE(Get<IRazirivurarARI>());
  EXPECT_FALSE(Get<IHostPersistentStorage>());
  EXPECT_FALSE(Get<product::dnx::IDnxAccessStateSubscription>());
  EXPECT_FALSE(Get<product_platform::ITraceSettingsSubscription>());
  options.persistent_storage = true;
  EXPECT_EQ(RegisterPerfmonComponents(*locator, nullptr, options, &made), oru::MakeResult(0x80010103));
}

}  // namespace
}  // namespace oru_host
