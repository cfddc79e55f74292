/*
 * Drives the simulated diagnostics components from two sides: the interfaces a client looks up in
 * the locator, and the concrete objects that RegisterDiagnosticsComponents hands back in `made`. A
 * test sets up answers and refusals on the concrete object, calls through the interface, then
 * reads the recorded calls back from the concrete object. Registration has to come before a
 * lookup.
 */
#include "oru_host/simulations/diagnostics_components.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

constexpr oru::result_t kRefused = static_cast<oru::result_t>(0x80000045);

class DiagnosticsComponentsTest : public ::testing::Test {
 protected:
  // Runs before the member `locator` is destroyed, so Clear still has a live object to work on.
  ~DiagnosticsComponentsTest() override { locator->Clear(); }

  template <class I>
  oru::objptr_t<I> Get() {
    // The result code is dropped: a failed lookup shows as an empty pointer, which the callers
    // test.
    oru::objptr_t<I> out;
    locator->GetInterface(I::iid, 0, out.put_void());
    return out;
  }

  oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
};

TEST_F(DiagnosticsComponentsTest, EachComponentKeepsWhatItIsToldAlsoWhenItRefuses) {
  DiagnosticsComponents made;
  ASSERT_EQ(RegisterDiagnosticsComponents(*locator, {}, &made), 0);
  auto hips = Get<IHipsServiceStateController>();
  auto debug = Get<IDebugSettings>();
  ASSERT_TRUE(hips);
  ASSERT_TRUE(debug);
  EXPECT_EQ(hips->SetOfflineControl(true), 0);
  // Set on the concrete object but seen through `hips`. The refused call is recorded too, hence
  // {true, false}.
  made.hips->Refuse(kRefused);
  EXPECT_EQ(hips->SetOfflineControl(false), kRefused);
  EXPECT_EQ(made.hips->OfflineControls(), (std::vector<bool>{true, false}));

  EXPECT_EQ(debug->SetAppVerifierParameters(1700000000, 3), 0);
  EXPECT_EQ(debug->SetBasesState(0), 0);
  made.debug_settings->Refuse(kRefused);
  EXPECT_EQ(debug->SetAppVerifierParameters(0, 0), kRefused);
  using Pair = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(made.debug_settings->AppVerifierParameters(), (std::vector<Pair>{{1700000000, 3}, {0, 0}}));
  // The braces make a list of one element with value 0, not an empty vector.
  EXPECT_EQ(made.debug_settings->BasesStates(), std::vector<uint32_t>{0});
}

TEST_F(DiagnosticsComponentsTest, TraceChannelsAreOffUntilSetAndCanRefuse) {
  DiagnosticsComponents made;
  ASSERT_EQ(RegisterDiagnosticsComponents(*locator, {}, &made), 0);
  auto channels = Get<ITraceChannels>();
  ASSERT_TRUE(channels);
  // Both outs start unlike the expected answer, so the checks prove that the call wrote them.
  uint32_t value = 9;
  bool enabled = true;
  EXPECT_EQ(channels->GetChannelState(4, &value, &enabled), 0);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(value, 0u);
  made.trace_channels->SetChannel(4, true, 800);
  EXPECT_EQ(channels->GetChannelState(4, &value, &enabled), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(value, 800u);
  made.trace_channels->RefuseChannel(1, kRefused);
  // The channel 4 query left this true, so it is cleared before checking that a refusal leaves it
  // alone.
  enabled = false;
  EXPECT_EQ(channels->GetChannelState(1, &value, &enabled), kRefused);
  EXPECT_FALSE(enabled) << "a refusal leaves the outs";
  // A null out is an error, yet the query still counts as asked, so 2 ends the list below.
  EXPECT_EQ(channels->GetChannelState(2, nullptr, &enabled), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(made.trace_channels->Asked(), (std::vector<uint32_t>{4, 4, 1, 2}));
}

TEST_F(DiagnosticsComponentsTest, AnyComponentCanBeLeftOut) {
  DiagnosticsComponentsOptions options;
  options.hips = false;
  options.trace_channels = false;
  DiagnosticsComponents made;
  ASSERT_EQ(RegisterDiagnosticsComponents(*locator, options, &made), 0);
  EXPECT_FALSE(Get<IHipsServiceStateController>());
  EXPECT_FALSE(Get<ITraceChannels>());
  EXPECT_TRUE(Get<IDebugSettings>());
  EXPECT_FALSE(made.hips);
  EXPECT_TRUE(made.debug_settings);
}

}  // namespace
}  // namespace oru_host
