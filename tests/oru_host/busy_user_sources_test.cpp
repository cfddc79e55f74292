/*
 * Feeds feature flags, feature states and foreground changes into one sources object and watches
 * them arrive on the client side. The fixture registers the sources with a locator; tests put
 * values through the object itself, while queries and subscriptions go through interfaces asked
 * from the locator. One sink implements the three event interfaces and records what it is told.
 * Putting a value that is already there must stay silent, whereas each foreground change fired is
 * passed on.
 */
#include "oru_host/ui_transport/busy_user_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace oru_host {
namespace {

// Hears all three events as a logic would, through the locator's
// subscription interfaces.
class RecordingSink final
    : public oru::UncountedObjectImpl<IFeatureFlagsEvents, updates::IFeatureAvailabilityEvents,
                                      IForegroundApplicationEvents> {
 public:
  static oru::objptr_t<RecordingSink> Create() { return oru::objptr_t<RecordingSink>(new RecordingSink); }
  void OnFeatureFlagsChanged() override { ++flag_changes; }
  void OnFeaturesChanged(const updates::FeatureAvailability* features, size_t count) override {
    // Names are copied into strings of the sink's own, so the record stays valid once the caller's
    // array is gone.
    std::vector<std::pair<std::string, uint32_t>> told;
    for (size_t i = 0; i < count; ++i) told.emplace_back(features[i].name.c_str(), features[i].availability);
    state_changes.push_back(std::move(told));
  }
  void OnForegroundApplicationChanged(GuiId session) override { foreground.push_back(session.value()); }

  int flag_changes = 0;
  std::vector<std::vector<std::pair<std::string, uint32_t>>> state_changes;
  std::vector<uint64_t> foreground;

 private:
  RecordingSink() = default;
  ~RecordingSink() override = default;
};

// On failure the pointer is empty and the test goes on, so callers check it before use.
template <class T>
oru::objptr_t<T> Ask(ServiceLocator& locator) {
  T* raw = nullptr;
  EXPECT_EQ(oru::GetInterface<T>(&locator, &raw), 0);
  return oru::objptr_t<T>(raw);
}

class BusyUserSourcesTest : public ::testing::Test {
 protected:
  // A constructor cannot use the ASSERT macros, which return from the function; the tests
  // therefore assert on flags and states themselves.
  BusyUserSourcesTest() {
    EXPECT_EQ(RegisterBusyUserSources(*locator, &sources), 0);
    flags = Ask<IFeatureFlags>(*locator);
    states = Ask<IFeatureStateProvider>(*locator);
  }
  // Each sink subscribes as the events interface it is called through.
  template <class Subscription, class Events>
  void SubscribeSink() {
    const auto subscription = Ask<Subscription>(*locator);
    ASSERT_TRUE(subscription);
    ASSERT_EQ(subscription->Subscribe(static_cast<Events*>(sink.get())), 0);
  }

  const oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
  oru::objptr_t<BusyUserSources> sources;
  oru::objptr_t<IFeatureFlags> flags;
  oru::objptr_t<IFeatureStateProvider> states;
  const oru::objptr_t<RecordingSink> sink = RecordingSink::Create();
};

TEST_F(BusyUserSourcesTest, FlagsAnswerWhatWasPutAndTellOnlyChanges) {
  ASSERT_TRUE(flags);
  SubscribeSink<IFeatureFlagsEventsSubscription, IFeatureFlagsEvents>();
  EXPECT_EQ(sources->FeatureFlagSinks(), 1u);

  // The change count is a running total: switching on gives 1, repeating it leaves 1, switching
  // off gives 2.
  struct Step {
    bool on;
    oru::result_t answer;
    int changes;
  };
  // Off is the default: putting it first tells nobody.
  const Step steps[] = {{false, oru::sFalse, 0}, {true, oru::sOk, 1}, {true, oru::sOk, 1},
                        {false, oru::sFalse, 2}, {true, oru::sOk, 3}};
  // A flag nobody has put answers sFalse, the same as one that is off, so the exact code matters
  // here.
  EXPECT_EQ(flags->IsFeatureEnabled(oru::string8_t("DndForce")), oru::sFalse);
  for (const Step& step : steps) {
    sources->SetFeatureFlag("DndForce", step.on);
    EXPECT_EQ(flags->IsFeatureEnabled(oru::string8_t("DndForce")), step.answer);
    EXPECT_EQ(sink->flag_changes, step.changes);
  }
  EXPECT_EQ(flags->IsFeatureEnabled(oru::string8_t("Other")), oru::sFalse);

  // The failure only covers the stored values. Once it is lifted, the flag answers on again, as
  // the last step left it.
  sources->FailFlags(oru::eNotImplemented);
  EXPECT_EQ(flags->IsFeatureEnabled(oru::string8_t("DndForce")), oru::eNotImplemented);
  sources->FailFlags(oru::sOk);
  EXPECT_EQ(flags->IsFeatureEnabled(oru::string8_t("DndForce")), oru::sOk);
}

TEST_F(BusyUserSourcesTest, StatesAnswerWhatWasPutAndTellEveryFeatureOnAChange) {
  ASSERT_TRUE(states);
  SubscribeSink<updates::IFeatureAvailabilitySubscription, updates::IFeatureAvailabilityEvents>();

  // An unknown feature must leave the output alone, so it starts at a value that can be
  // recognised.
  uint32_t state = 77;
  EXPECT_EQ(states->GetFeatureState(oru::string8_t("Gaming"), &state), oru::eNotFound);
  EXPECT_EQ(state, 77u);
  EXPECT_EQ(states->GetFeatureState(oru::string8_t("Gaming"), nullptr), oru::eInvalidArgument);

  sources->SetFeatureState("Gaming", 1);
  sources->SetFeatureState("Gaming", 1);
  sources->SetFeatureState("Anti", 3);
  EXPECT_EQ(states->GetFeatureState(oru::string8_t("Gaming"), &state), 0);
  EXPECT_EQ(state, 1u);
  using Told = std::vector<std::pair<std::string, uint32_t>>;
  // Three puts make two events, as the repeated one changes nothing. The second event lists both
  // features, ordered by name: "Anti" comes first although it was put last.
  ASSERT_EQ(sink->state_changes.size(), 2u);
  EXPECT_EQ(sink->state_changes[0], (Told{{"Gaming", 1}}));
  EXPECT_EQ(sink->state_changes[1], (Told{{"Anti", 3}, {"Gaming", 1}}));

  sources->FailStates(oru::eNotImplemented);
  EXPECT_EQ(states->GetFeatureState(oru::string8_t("Gaming"), &state), oru::eNotImplemented);
}

TEST_F(BusyUserSourcesTest, ForegroundChangesReachSubscribersUntilTheyLeave) {
  SubscribeSink<IForegroundApplicationEventsSubscription, IForegroundApplicationEvents>();
  sources->FireForegroundChanged(GuiId::FromSession(1));
  sources->FireForegroundChanged(GuiId::FromSession(3));
  EXPECT_EQ(sink->foreground, (std::vector<uint64_t>{1, 3}));

  // The interface pointer used to subscribe was dropped when SubscribeSink returned, yet the
  // events kept coming; only Unsubscribe ends them. It is given the same base pointer as Subscribe
  // was, since the sink has a separate base for each interface.
  const auto subscription = Ask<IForegroundApplicationEventsSubscription>(*locator);
  ASSERT_EQ(subscription->Unsubscribe(static_cast<IForegroundApplicationEvents*>(sink.get())), 0);
  EXPECT_EQ(sources->ForegroundSinks(), 0u);
  sources->FireForegroundChanged(GuiId::FromSession(2));
  EXPECT_EQ(sink->foreground.size(), 2u);
}

}  // namespace
}  // namespace oru_host
