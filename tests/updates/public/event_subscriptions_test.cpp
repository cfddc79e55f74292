/*
 * Takes five event subscriptions through the same script: book, be refused, unsubscribe, find no
 * source, book again and end with the logic. A table row pairs a subscription's constants with a
 * lambda that calls SubscribeEvents for it. Source builds the matching event source and the test
 * hands its raw interface to the fake locator, where SubscribeEvents asks for it by subscription
 * id. The sink and reference counts of that source then show what a call left behind.
 */
#include "updates/public/event_subscriptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/framework/events_dispatcher.h"
#include "core/framework/logic_base.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "oru_host/simulations/updater_simulation.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace updates {
namespace {

using product_platform::test::LocatorAnswer;
using product_platform::test::LogicTestSetting;

static_assert(kEventsDispatcherInterface == product_platform::IEventsDispatcher::iid);

// Acquires nothing itself, so a booking comes from SubscribeEvents alone. The private destructor
// rules out stack objects and a delete from outside; an instance sits in an objptr_t and goes with
// its last reference.
class SubscribingLogic final : public product_platform::LogicImpl<product_platform::LogicBaseImpl> {
 public:
  explicit SubscribingLogic(product_platform::LogicContext* context) : LogicImpl(context, "SubscribingLogic") {}
  void AcquireDependencies() override {}

 private:
  ~SubscribingLogic() override = default;
};

class Sink final : public oru::UncountedObjectImpl<oru::IObject> {
 protected:
  void DeleteThis() override {}
};

struct Instance {
  const char* name;
  EventsSubscription subscription;
  // SubscribeEvents takes the subscription as a template argument, which must be a compile-time
  // constant, so a loop over the table cannot pass it. The lambda fixes it and has to name the
  // same constant as the field before it.
  std::function<oru::result_t(SubscribingLogic&, oru::IObject*)> subscribe;
};

const Instance kInstances[] = {
    {"BL settings changed", kBlSettingsChangedSubscription,
     [](SubscribingLogic& l, oru::IObject* s) { return SubscribeEvents<kBlSettingsChangedSubscription>(l, s); }},
    {"settings changed by the UI", kSettingsChangedByUiSubscription,
     [](SubscribingLogic& l, oru::IObject* s) { return SubscribeEvents<kSettingsChangedByUiSubscription>(l, s); }},
    {"initialisation", kInitializationSubscription,
     [](SubscribingLogic& l, oru::IObject* s) { return SubscribeEvents<kInitializationSubscription>(l, s); }},
    {"update process", kUpdateProcessEventsSubscription,
     [](SubscribingLogic& l, oru::IObject* s) { return SubscribeEvents<kUpdateProcessEventsSubscription>(l, s); }},
    {"task settings customize", kTaskSettingsCustomizeSubscription,
     [](SubscribingLogic& l, oru::IObject* s) { return SubscribeEvents<kTaskSettingsCustomizeSubscription>(l, s); }},
};

// The source the locator answers for one instance: the container's
// dispatcher behind a module subscription id, the host updater's own
// subscription interface.
struct Source {
  explicit Source(const EventsSubscription& s) {
    if (s.interface_iid == kEventsDispatcherInterface) {
      dispatcher = product_platform::EventsDispatcher::Create();
      answer = std::make_unique<LocatorAnswer>(s.subscription_iid, dispatcher->AsInterface());
      provided = answer.get();
      sinks = [this] { return dispatcher->sinks().TakeSnapshot().size(); };
      // Release returns the count that is left, so the pair reads the current count without
      // changing it.
      refs = [this] {
        dispatcher->AddRef();
        return dispatcher->Release();
      };
    } else {
      updater = oru_host::UpdateProcessEventsSource::Create();
      provided = static_cast<updater::IUpdateProcessEventsSubscription*>(updater.get());
      sinks = [this] { return updater->sinks().TakeSnapshot().size(); };
      refs = [this] {
        updater->AddRef();
        return updater->Release();
      };
    }
  }
  oru::objptr_t<product_platform::EventsDispatcher> dispatcher;
  std::unique_ptr<LocatorAnswer> answer;
  oru::objptr_t<oru_host::UpdateProcessEventsSource> updater;
  oru::IObject* provided = nullptr;
  std::function<uint32_t()> sinks;
  std::function<uint32_t()> refs;
};

TEST(EventSubscriptionsTest, EachInstanceBooksUnderItsEventsIdAndTracesARefusal) {
  for (const Instance& instance : kInstances) {
    SCOPED_TRACE(instance.name);
    const EventsSubscription& s = instance.subscription;
    // This id is exempt from the rule. For the others, XOR with the constant turns the
    // subscription id into the events id, and the same XOR leads back.
    if (s.subscription_iid != 0x932D78D5) {
      EXPECT_EQ(s.subscription_iid ^ 0x7C33C70Au, s.events_iid) << "the events rule";
    }
    // Built anew for a row, so the trace counts below start at zero. The logic is declared last
    // and thus destroyed first, while sink, source and setting still exist.
    LogicTestSetting setting;
    Source source(s);
    setting.locator.Provide(s.subscription_iid, source.provided);
    Sink sink;
    auto logic = oru::objptr_t<SubscribingLogic>(new SubscribingLogic(setting.context));

    EXPECT_EQ(instance.subscribe(*logic, &sink), 0);
    EXPECT_TRUE(logic->IsSubscribed(s.events_iid));
    EXPECT_EQ(source.sinks(), 1u);
    EXPECT_EQ(setting.locator.Requests().back(), (oru::test::FakeServiceLocator::Request{s.subscription_iid, 0}));

    // The source refuses (a null sink): answered and traced, nothing booked,
    // the source not held.
    const uint32_t refs = source.refs();
    EXPECT_EQ(instance.subscribe(*logic, nullptr), oru::eInvalidArgument);
    EXPECT_EQ(setting.CountContaining("Failed to subscribe events "), 1u);
    EXPECT_EQ(source.refs(), refs);
    // The first booking outlived the refusal: this one removal brings the source down to zero
    // sinks.
    EXPECT_EQ(logic->UnsubscribeEvents(s.events_iid), 0);
    EXPECT_FALSE(logic->IsSubscribed(s.events_iid));
    EXPECT_EQ(source.sinks(), 0u);

    // No source at all: the locator's failure.
    setting.locator.Provide(s.subscription_iid, nullptr);
    EXPECT_EQ(instance.subscribe(*logic, &sink), oru::eNoInterface);
    EXPECT_EQ(setting.CountContaining("Failed to subscribe events "), 2u);

    // Booked subscriptions end with the logic.
    setting.locator.Provide(s.subscription_iid, source.provided);
    EXPECT_EQ(instance.subscribe(*logic, &sink), 0);
    // Drops the last reference without UnsubscribeEvents; the source outlives the logic and must
    // have lost its sink.
    logic.reset();
    EXPECT_EQ(source.sinks(), 0u);
  }
}

}  // namespace
}  // namespace updates
