/*
 * Exercises three reference-counted handles that stand between an alert's requester and the user
 * interface: an observer that a thread can wait on, a wrapper that passes a cancel on, and an
 * adapter that carries one result back. The tests vary the order of calls, such as a cancel before
 * or after the user interface took the alert, and check the references held on the recording
 * doubles. The fixture compares the module's object count around each test, so a leaked handle
 * fails a test whose own checks hold.
 */
#include "ui_bridge/modern_alert_handles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "doubles/alert_doubles.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_object_count.h"
#include "ui_bridge/public/notification_settings.h"

namespace ui_bridge {
namespace {

using test::RecordingCancellable;
using test::RecordingRequestCallback;

class ModernAlertHandlesTest : public ::testing::Test {
 protected:
  // The fixture's members exist at both readings and cancel out. Handles in a test's locals are
  // gone by TearDown, since the test body has returned.
  void SetUp() override { baseline = oru::GetModuleObjectCount(); }
  void TearDown() override { EXPECT_EQ(oru::GetModuleObjectCount(), baseline) << "every handle is gone"; }

  oru::objptr_t<SimpleAlertPostponeObserver> Observer() {
    return oru::objptr_t<SimpleAlertPostponeObserver>(new SimpleAlertPostponeObserver());
  }
  oru::objptr_t<ModernCancelWrapper> Wrapper() {
    return oru::objptr_t<ModernCancelWrapper>(new ModernCancelWrapper(&tracer));
  }
  // An answer is written into the structure that the reference points to, so that structure has to
  // outlive the adapter.
  oru::objptr_t<ModernAlertCallback> Adapter() {
    return oru::objptr_t<ModernAlertCallback>(
        new ModernAlertCallback(&requester, AlertRequestRef{&request, kNotificationSettingsEntrySerId, nullptr}));
  }

  int32_t baseline = 0;
  oru::test::MemoryTracer tracer;
  RecordingRequestCallback requester;
  NotificationSettingsEntry request;
};

TEST_F(ModernAlertHandlesTest, TheObserverWaitsAsItsStateSays) {
  struct Case {
    const char* name;
    std::function<void(IAlertPostponeObserver&)> before;
    oru::result_t wait;
  };
  // Reset does not take back a cancel: the second row still waits with 1 and stays cancelled.
  const Case cases[] = {
      {"cancelled", [](IAlertPostponeObserver& o) { o.Cancel(); }, 1},
      {"cancelled, then reset",
       [](IAlertPostponeObserver& o) {
         o.Cancel();
         o.Reset();
       },
       1},
      {"signalled", [](IAlertPostponeObserver& o) { o.Signal(); }, 0},
      {"signalled twice",
       [](IAlertPostponeObserver& o) {
         o.Signal();
         o.Signal();
       },
       0},
  };
  for (const Case& c : cases) {
    const auto observer = Observer();
    c.before(*observer);
    // Wait runs on the test's own thread, so each row has to leave the observer signalled or
    // cancelled; otherwise the test would hang here.
    EXPECT_EQ(observer->Wait(), c.wait) << c.name;
    EXPECT_EQ(observer->IsCancelled(), c.wait == 1) << c.name;
  }
}

TEST_F(ModernAlertHandlesTest, AResetObserverBlocksUntilSignalledOrCancelled) {
  for (const bool cancel : {false, true}) {
    const auto observer = Observer();
    observer->Signal();
    observer->Reset();
    // The async policy forces a second thread. A deferred task would make wait_for report deferred
    // instead of timeout, and Wait would run only inside get().
    auto waiting = std::async(std::launch::async, [&] { return observer->Wait(); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    if (cancel) {
      observer->Cancel();
    } else {
      observer->Signal();
    }
    const oru::result_t woken = waiting.get();
    // A cancel races with the worker's entry into Wait, so the code alone does not tell a cancel
    // from a signal. IsCancelled, checked below, does.
    if (cancel) {
      EXPECT_TRUE(woken == 0 || woken == 1) << "woken by the event, or cancelled before it waited";
    } else {
      EXPECT_EQ(woken, 0);
    }
    EXPECT_EQ(observer->IsCancelled(), cancel);
  }
}

TEST_F(ModernAlertHandlesTest, ACancelBeforeTheUserInterfaceTookTheAlertCancelsItsHandleAtOnce) {
  const auto wrapper = Wrapper();
  RecordingCancellable handle;
  wrapper->Cancel();
  EXPECT_TRUE(wrapper->postpone_observer()->IsCancelled());
  // The wrapper remembers the earlier cancel, so a handle that arrives late is cancelled inside
  // this call and no reference to it is kept.
  wrapper->SetUiCancel(&handle);
  EXPECT_EQ(handle.Cancels(), 1u);
  EXPECT_EQ(handle.RefCount(), 1u) << "not stored";
  wrapper->Cancel();
  EXPECT_EQ(handle.Cancels(), 1u) << "a second cancel finds nothing";
}

TEST_F(ModernAlertHandlesTest, ACancelAfterTheUserInterfaceTookTheAlertCancelsItThere) {
  const auto wrapper = Wrapper();
  RecordingCancellable handle;
  wrapper->SetUiCancel(&handle);
  EXPECT_EQ(handle.Cancels(), 0u);
  // One reference is the double's own, the other the wrapper's. Cancel gives the second back,
  // which brings the count to 1 below.
  EXPECT_EQ(handle.RefCount(), 2u);
  std::vector<ModernCancelWrapper*> signalled;
  wrapper->cancelled_signal().connect([&](ModernCancelWrapper* w) { signalled.push_back(w); });
  static_cast<ICancellable*>(wrapper.get())->Cancel();
  EXPECT_EQ(handle.Cancels(), 1u);
  EXPECT_EQ(handle.RefCount(), 1u);
  EXPECT_EQ(signalled, (std::vector<ModernCancelWrapper*>{wrapper.get()}));
  EXPECT_EQ(wrapper->postpone_observer()->Wait(), 1);
  // Built with %llx because the output of %p differs between C libraries, while the trace has
  // lower-case digits behind 0x.
  const std::string address = "0x" + [&] {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(wrapper.get())));
    return std::string(digits);
  }();
  EXPECT_EQ(tracer.Texts().front(), "Modern cancel wrapper " + address + " is cancelled");
  void* raw = nullptr;
  EXPECT_EQ(wrapper->QueryInterface(0xBB80B917, &raw), 0);
  // The query handed out a reference; keeping it would leave the wrapper alive and fail the count
  // in TearDown.
  static_cast<oru::IObject*>(raw)->Release();
  EXPECT_EQ(wrapper->QueryInterface(0x9DF99101, &raw), oru::eNoInterface);
}

TEST_F(ModernAlertHandlesTest, TheAnswerAdapterDeliversExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(ModernAlertCallback&)> act;
    std::vector<oru::result_t> resolved;  // after the adapter is gone
    std::vector<uint32_t> pends;
    uint32_t value;  // the request's value afterwards
  };
  NotificationSettingsEntry answer;
  answer.value = 42;
  const auto* entry_descriptor = oru::SerObjDescriptorImpl<NotificationSettingsEntry>::GetDescriptor();
  // Lets a row answer with a structure whose type does not match the id in the request reference.
  // The adapter then resolves with eInvalidArgument and leaves the request's value at 0.
  const auto* other_descriptor = oru::SerObjDescriptorImpl<NotificationSettings>::GetDescriptor();
  NotificationSettings other;
  // Dropping the adapter delivers the default, or eUnspecified if none was set, unless a result
  // went out before. In the row answered twice the requester hears 0 and the later 5 is lost. A
  // pend is passed on but does not count as a result: the row with 5000 still ends with its
  // default.
  const Case cases[] = {
      {"dropped after a default",
       [](ModernAlertCallback& a) { a.SetDefaultResult(oru::eNotFound); },
       {oru::eNotFound},
       {},
       0},
      {"dropped without a default", [](ModernAlertCallback&) {}, {oru::eUnspecified}, {}, 0},
      {"answered", [&](ModernAlertCallback& a) { a.OnAnswer(0, &answer, entry_descriptor); }, {0}, {}, 42},
      {"answered twice",
       [&](ModernAlertCallback& a) {
         a.OnAnswer(0, &answer, entry_descriptor);
         a.OnAnswer(5, &answer, entry_descriptor);
       },
       {0},
       {},
       42},
      {"answered with another type",
       [&](ModernAlertCallback& a) { a.OnAnswer(0, &other, other_descriptor); },
       {oru::eInvalidArgument},
       {},
       0},
      {"pended, then dropped",
       [](ModernAlertCallback& a) {
         a.SetDefaultResult(oru::eNotFound);
         static_cast<IAlertAskActionCallback&>(a).OnPend(5000);
       },
       {oru::eNotFound},
       {5000},
       0},
      {"resolved through the other interface",
       [](ModernAlertCallback& a) {
         // Both callback interfaces have an OnPend, so the casts choose which one is under test.
         static_cast<IAlertRequestCallback&>(a).OnPend(100);
         static_cast<IAlertRequestCallback&>(a).OnResolved(7);
       },
       {7},
       {100},
       0},
  };
  for (const Case& c : cases) {
    RecordingRequestCallback heard;
    NotificationSettingsEntry target;
    {
      // The inner block ends the adapter's life before the checks, as the drop itself may deliver
      // a result.
      const oru::objptr_t<ModernAlertCallback> adapter(
          new ModernAlertCallback(&heard, AlertRequestRef{&target, kNotificationSettingsEntrySerId, nullptr}));
      c.act(*adapter);
      // Looked at while the adapter still lives, to show that an answer is passed on at once and
      // not held until the drop.
      if (c.name == std::string("answered")) {
        EXPECT_EQ(heard.Resolved(), (std::vector<oru::result_t>{0}));
      }
    }
    EXPECT_EQ(heard.Resolved(), c.resolved) << c.name;
    EXPECT_EQ(heard.Pends(), c.pends) << c.name;
    EXPECT_EQ(target.value, c.value) << c.name;
    EXPECT_EQ(heard.RefCount(), 1u) << c.name;
  }
}

TEST_F(ModernAlertHandlesTest, TheAdapterAnswersBothOfItsInterfaces) {
  const auto adapter = Adapter();
  for (const oru::iid_t iid : {0u, 0x588CD730u, 0xEC2F31B2u}) {
    void* raw = nullptr;
    ASSERT_EQ(adapter->QueryInterface(iid, &raw), 0) << std::hex << iid;
    static_cast<oru::IObject*>(raw)->Release();
  }
  void* raw = nullptr;
  EXPECT_EQ(adapter->QueryInterface(0xBB80B917, &raw), oru::eNoInterface);
  adapter->SetDefaultResult(0);
}

}  // namespace
}  // namespace ui_bridge
