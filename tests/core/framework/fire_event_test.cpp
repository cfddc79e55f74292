/*
 * Checks how FireEvent walks the sinks of an event: a query ends at the first answer other than
 * kEventNotHandled, while a notification goes on to the remaining sinks even after one throws. The
 * parameterized test builds one EventSinkDouble per listed answer, subscribes them in order, and
 * compares the returned value and every sink's call count. The last test fires through an
 * IEventsDispatcher pointer, null included.
 */
#include "core/framework/fire_event.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/framework/events_dispatcher.h"
#include "doubles/event_sink_double.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

using test::EventSinkDouble;
using test::ITestEvents;

struct Firing {
  const char* name;
  std::vector<oru::result_t> answers;  // one sink each; kThrows makes it throw
  oru::result_t expected;
  // Expected call count of each sink, index for index with answers, so both lists need the same
  // length.
  std::vector<uint32_t> calls;
};

void PrintTo(const Firing& firing, std::ostream* os) { *os << firing.name; }
// Doubles as a marker in answers: a sink given this value is also switched to throwing, so no case
// can use it as an ordinary answer.
constexpr oru::result_t kThrows = 0x7EEEEEEE;

class FireEventTest : public ::testing::TestWithParam<Firing> {};

TEST_P(FireEventTest, FirstResultOtherThanNotHandledEndsTheFiring) {
  const Firing& firing = GetParam();
  std::vector<std::unique_ptr<EventSinkDouble>> sinks;
  // Declared after the doubles, so the list is destroyed while the sinks it refers to still exist.
  EventSinkList list;
  for (const oru::result_t answer : firing.answers) {
    sinks.push_back(std::make_unique<EventSinkDouble>(answer));
    sinks.back()->SetThrows(answer == kThrows);
    list.Subscribe(sinks.back()->AsSink());
  }
  EXPECT_EQ(FireEvent(list, &ITestEvents::OnQuery, 9u), firing.expected);
  for (size_t i = 0; i < sinks.size(); ++i) EXPECT_EQ(sinks[i]->Calls(), firing.calls[i]) << "sink " << i;
}

// In AnswerAfterNotHandled sink 0 declines, sink 1 answers 5 and sink 2 is never reached, hence
// {1, 1, 0}. A throw ends the firing too and is reported as eUnexpected.
INSTANTIATE_TEST_SUITE_P(
    Results, FireEventTest,
    ::testing::Values(Firing{"AnswerAfterNotHandled", {kEventNotHandled, 5, 7}, 5, {1, 1, 0}},
                      Firing{"NoSinks", {}, kEventNotHandled, {}},
                      Firing{"NoneHandles", {kEventNotHandled, kEventNotHandled}, kEventNotHandled, {1, 1}},
                      Firing{"ThrowingSink", {kEventNotHandled, kThrows, 7}, oru::eUnexpected, {1, 1, 0}},
                      Firing{"FirstSucceeds", {0, 7}, 0, {1, 0}},
                      Firing{"FirstFails", {static_cast<oru::result_t>(0x80000046), 7},
                             static_cast<oru::result_t>(0x80000046), {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FireEventWithoutResultTest, EverySinkIsCalledEvenAfterOneThrows) {
  EventSinkDouble first;
  EventSinkDouble throwing;
  EventSinkDouble last;
  throwing.SetThrows(true);
  EventSinkList list;
  for (EventSinkDouble* sink : {&first, &throwing, &last}) list.Subscribe(sink->AsSink());
  FireEvent(list, &ITestEvents::OnNotify, 3u);
  EXPECT_EQ(first.Calls(), 1u);
  EXPECT_EQ(throwing.Calls(), 1u);
  EXPECT_EQ(last.Calls(), 1u);
  EXPECT_EQ(last.LastValue(), 3u);
}

TEST(FireEventOverDispatcherTest, DeliversOverTheDispatchersSinks) {
  EventSinkDouble sink(5);
  auto dispatcher = EventsDispatcher::Create();
  ASSERT_EQ(dispatcher->AsInterface()->Subscribe(sink.AsSink()), oru::sOk);
  EXPECT_EQ(FireEvent(dispatcher->AsInterface(), &ITestEvents::OnQuery, 1u), 5);
  // A null dispatcher behaves like one without sinks, so the count below stays at 1 from the first
  // query.
  EXPECT_EQ(FireEvent(static_cast<IEventsDispatcher*>(nullptr), &ITestEvents::OnQuery, 1u), kEventNotHandled);
  FireEvent(static_cast<IEventsDispatcher*>(nullptr), &ITestEvents::OnNotify, 1u);
  EXPECT_EQ(sink.Calls(), 1u);
}

}  // namespace
}  // namespace product_platform
