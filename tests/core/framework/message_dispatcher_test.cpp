#include "core/framework/message_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "belvok_host/belvok_root.h"
#include "core/public/belvok_object_ops.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"

namespace product_platform {
namespace {

using belvok::ObjectRef;
using belvok_host::BelvokRoot;
using oru::result_t;
using Table = BelvokRoot::Table;
namespace md = message_dispatcher;

constexpr uint32_t kListener = md::kListener;
constexpr uint32_t kDecider = md::kDecider;

uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }
std::u16string Text(const oru::string16_t& s) { return std::u16string(s.begin(), s.end()); }

class MessageDispatcherTest : public ::testing::Test {
 protected:
  MessageDispatcherTest() { bv_oru::SetBelvokRoot(root.Object()); }
  ~MessageDispatcherTest() override {
    dispatcher.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }

  std::shared_ptr<MessageConnection> Register(ObjectRef* on, uint32_t kind, uint32_t message_class,
                                              MessageHandler handler, uint32_t type = md::kGivenTarget,
                                              TrackedPtr tracked = TrackedPtr()) {
    return dispatcher->RegisterHandler(on, kind, type, message_class, std::move(handler), std::move(tracked));
  }

  // The recorded system calls of `slot`, on the root and its receivers.
  std::vector<BelvokRoot::Call> SystemCalls(uint32_t slot) const {
    std::vector<BelvokRoot::Call> calls;
    for (const auto& call : root.Calls(Table::System)) {
      if (call.op == slot) calls.push_back(call);
    }
    return calls;
  }

  BelvokRoot root;
  ObjectRef target{};
  ObjectRef default_target{};
  std::unique_ptr<MessageDispatcher> dispatcher = std::make_unique<MessageDispatcher>(&default_target);
};

// ---- Combining -----------------------------------------------------------

// What a handler does: answer a code, or throw one.
struct Answer {
  result_t code;
  bool thrown = false;
};

TEST_F(MessageDispatcherTest, DecidersStopAtTheFirstNegativeOrOneAnswer) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    result_t expected;
    size_t called;
  };
  const Case cases[] = {
      {"0, 1, 0", {{0}, {1}, {0}}, 1, 2},
      {"0, not found", {{0}, {oru::eNotFound}}, oru::eNotFound, 2},
      {"2, 2", {{2}, {2}}, 0, 2},
      {"throws invalid argument", {{oru::eInvalidArgument, true}, {0}}, oru::eInvalidArgument, 1},
      {"throws after 0", {{0}, {oru::eAccessDenied, true}, {1}}, oru::eAccessDenied, 2},
  };
  uint32_t message_class = 0x100;
  for (const Case& c : cases) {
    ++message_class;
    std::vector<int> calls(c.answers.size(), 0);
    std::vector<std::shared_ptr<MessageConnection>> connections;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      const Answer answer = c.answers[i];
      connections.push_back(Register(&target, kDecider, message_class, [&calls, i, answer](const MessageArgs&) {
        ++calls[i];
        if (answer.thrown) throw oru::ResultCodeException("test", 1, answer.code);
        return answer.code;
      }));
    }
    EXPECT_EQ(root.Deliver(&target, message_class, 7), c.expected) << c.name;
    size_t called = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i], i < c.called ? 1 : 0) << c.name << ", handler " << i;
      called += calls[i];
    }
    EXPECT_EQ(called, c.called) << c.name;
  }
}

TEST_F(MessageDispatcherTest, AThrowingDeciderGivesTheCodeOfItsException) {
  const auto out_of_memory = Register(&target, kDecider, 0x10, [](const MessageArgs&) -> result_t {
    throw std::bad_alloc();
  });
  const auto other = Register(&target, kDecider, 0x11, [](const MessageArgs&) -> result_t { throw 42; });
  EXPECT_EQ(root.Deliver(&target, 0x10, 1), oru::eOutOfMemory);
  EXPECT_EQ(root.Deliver(&target, 0x11, 1), oru::eUnknownException);
}

TEST_F(MessageDispatcherTest, ListenersAllRunAndTheFrameworkGetsZero) {
  std::vector<int> order;
  const auto first = Register(&target, kListener, 0x20, [&](const MessageArgs&) -> result_t {
    order.push_back(1);
    throw oru::ResultCodeException("test", 1, oru::eAccessDenied);
  });
  const auto second = Register(&target, kListener, 0x20, [&](const MessageArgs&) {
    order.push_back(2);
    return oru::sFalse;
  });
  const auto third = Register(&target, kListener, 0x20, [&](const MessageArgs&) {
    order.push_back(3);
    return oru::eNotFound;
  });
  EXPECT_EQ(root.Deliver(&target, 0x20, 1), oru::sOk);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MessageDispatcherTest, HandlersGetTheMessageAsSent) {
  ObjectRef object{}, context{}, receive_point{};
  char buffer[4] = {};
  uint32_t length = sizeof buffer;
  MessageArgs seen{};
  const auto connection = Register(&target, kListener, 0x30, [&](const MessageArgs& args) {
    seen = args;
    return oru::sOk;
  });
  EXPECT_EQ(root.Deliver(&target, 0x30, 0x1234, &object, &context, &receive_point, buffer, &length), oru::sOk);
  EXPECT_EQ(seen.message_class, 0x30u);
  EXPECT_EQ(seen.message_id, 0x1234u);
  EXPECT_EQ(seen.object, &object);
  EXPECT_EQ(seen.context, &context);
  EXPECT_EQ(seen.receive_point, &receive_point);
  EXPECT_EQ(seen.buffer, buffer);
  EXPECT_EQ(seen.length, &length);
  EXPECT_EQ(root.Deliver(&target, 0x31, 1), oru::sOk) << "a class nobody registered";
  EXPECT_EQ(root.Deliver(&default_target, 0x30, 1), oru::sOk) << "another target";
}

// ---- Registration with the framework -------------------------------------

TEST_F(MessageDispatcherTest, TheFirstHandlerOfAClassRegistersItAndTheLastDisconnectUnregistersIt) {
  for (const uint32_t kind : {kListener, kDecider}) {
    root.ClearCalls();
    const uint32_t message_class = 0x40 + kind;
    int calls = 0;
    auto first = Register(&target, kind, message_class, [&](const MessageArgs&) { return ++calls, oru::sOk; });
    auto second = Register(&target, kind, message_class, [&](const MessageArgs&) { return ++calls, oru::sOk; });

    const auto registered = SystemCalls(belvok::kOpRegisterMessageClass);
    ASSERT_EQ(registered.size(), 1u) << kind;
    EXPECT_EQ(registered[0].args, (std::vector<uintptr_t>{message_class, kind, Word(&target), 0, 0, 0, 0}));
    const auto receivers = root.Objects().Receivers();
    ASSERT_EQ(receivers.size(), 1u + kind) << "one receiver per (target, kind)";
    EXPECT_EQ(registered[0].self, static_cast<const void*>(belvok::SystemOf(receivers.back())));

    first->Disconnect();
    EXPECT_TRUE(SystemCalls(belvok::kOpUnregisterMessageClass).empty()) << "one handler is left";
    EXPECT_EQ(root.Deliver(&target, message_class, 1), oru::sOk);
    EXPECT_EQ(calls, 1);

    second->Disconnect();
    const auto unregistered = SystemCalls(belvok::kOpUnregisterMessageClass);
    ASSERT_EQ(unregistered.size(), 1u);
    EXPECT_EQ(unregistered[0].args, (std::vector<uintptr_t>{message_class, Word(&target)}));
    EXPECT_EQ(root.Deliver(&target, message_class, 1), oru::sOk);
    EXPECT_EQ(calls, 1);

    second->Disconnect();
    EXPECT_EQ(SystemCalls(belvok::kOpUnregisterMessageClass).size(), 1u) << "the second disconnect does nothing";
    EXPECT_EQ(second->size(), 0u);
  }
}

TEST_F(MessageDispatcherTest, TheReceiverIsAFinishedChildOfTheRootPointingAtItsEntry) {
  const auto connection = Register(&target, kListener, 0x50, [](const MessageArgs&) { return oru::sOk; });
  const auto created = SystemCalls(belvok::kOpCreateChild);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].self, static_cast<const void*>(root.System()));
  EXPECT_EQ(created[0].args[0], Word(root.Object()));
  EXPECT_EQ(created[0].args[2], belvok::kInterfaceMessageReceiver);
  const auto receivers = root.Objects().Receivers();
  ASSERT_EQ(receivers.size(), 1u);
  EXPECT_TRUE(root.Objects().IsFinished(receivers[0]));
  EXPECT_NE(root.Objects().Property(receivers[0], md::kPropertyReceiverEntry), nullptr);
  EXPECT_NE(root.Objects().Property(receivers[0], belvok::kPropertyReceiveCallback), nullptr);

  // A second class on the same (target, kind) uses the same receiver.
  const auto other = Register(&target, kListener, 0x51, [](const MessageArgs&) { return oru::sOk; });
  EXPECT_EQ(SystemCalls(belvok::kOpCreateChild).size(), 1u);
  EXPECT_EQ(SystemCalls(belvok::kOpRegisterMessageClass).size(), 2u);
}

TEST_F(MessageDispatcherTest, RegistrationTypesChooseTheTargets) {
  int calls = 0;
  auto count = [&](const MessageArgs&) { return ++calls, oru::sOk; };
  auto given = Register(&target, kListener, 0x60, count, md::kGivenTarget);
  auto by_default = Register(&target, kListener, 0x61, count, md::kDefaultTarget);
  auto both = Register(&target, kListener, 0x62, count, md::kBothTargets);
  EXPECT_EQ(given->size(), 1u);
  EXPECT_EQ(by_default->size(), 1u);
  EXPECT_EQ(both->size(), 2u);

  const struct {
    ObjectRef* to;
    uint32_t message_class;
    int calls;
  } deliveries[] = {{&target, 0x60, 1},         {&default_target, 0x60, 0}, {&target, 0x61, 0},
                    {&default_target, 0x61, 1}, {&target, 0x62, 1},         {&default_target, 0x62, 1}};
  for (const auto& d : deliveries) {
    calls = 0;
    root.Deliver(d.to, d.message_class, 1);
    EXPECT_EQ(calls, d.calls) << std::hex << d.message_class << (d.to == &target ? " given" : " default");
  }

  root.ClearCalls();
  both->Disconnect();
  const auto unregistered = SystemCalls(belvok::kOpUnregisterMessageClass);
  ASSERT_EQ(unregistered.size(), 2u);
  EXPECT_EQ(unregistered[0].args, (std::vector<uintptr_t>{0x62, Word(&target)}));
  EXPECT_EQ(unregistered[1].args, (std::vector<uintptr_t>{0x62, Word(&default_target)}));
  calls = 0;
  root.Deliver(&target, 0x62, 1);
  root.Deliver(&default_target, 0x62, 1);
  EXPECT_EQ(calls, 0);
}

TEST_F(MessageDispatcherTest, CallWithBelvokRootRegistersOnTheRoot) {
  int calls = 0;
  const auto connection = bv_oru::CallWithBelvokRoot(*dispatcher, kListener, md::kGivenTarget, 0xA4094CA0,
                                                     [&](const MessageArgs&) { return ++calls, oru::sOk; },
                                                     TrackedPtr());
  const auto registered = SystemCalls(belvok::kOpRegisterMessageClass);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].args[2], Word(root.Object()));
  EXPECT_EQ(root.Deliver(root.Object(), 0xA4094CA0, 0xFFFF2A50), oru::sOk);
  EXPECT_EQ(calls, 1);
}

// ---- Failures ------------------------------------------------------------

TEST_F(MessageDispatcherTest, AnUnknownRegistrationTypeIsRefused) {
  try {
    Register(&target, kListener, 0x70, [](const MessageArgs&) { return oru::sOk; }, 3);
    FAIL() << "no exception";
  } catch (const oru::InvalidArgumentException& e) {
    EXPECT_EQ(Text(e.message()), u"Invalid message type");
    EXPECT_EQ(e.line(), 377u);
    EXPECT_EQ(e.result(), oru::eInvalidArgument);
  }
  EXPECT_TRUE(SystemCalls(belvok::kOpCreateChild).empty());
}

TEST_F(MessageDispatcherTest, AReceiverThatCannotBeMadeIsNotEntered) {
  struct Case {
    const char* name;
    uint32_t slot;
  };
  const Case cases[] = {{"create", belvok::kOpCreateChild},
                        {"set property", belvok::kOpSetPointerProperty},
                        {"finish", belvok::kOpFinishCreation}};
  for (const Case& c : cases) {
    root.FailOperation(Table::System, c.slot, oru::eAccessDenied);
    try {
      Register(&target, kListener, 0x80, [](const MessageArgs&) { return oru::sOk; });
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const oru::RuntimeError& e) {
      EXPECT_EQ(Text(e.message()), u"Failed to create message receiver") << c.name;
      EXPECT_EQ(e.line(), 144u) << c.name;
    }
    root.FailOperation(Table::System, c.slot, oru::sOk);
    EXPECT_TRUE(root.Objects().Receivers().empty()) << c.name << ": a half-made receiver is closed";
    EXPECT_TRUE(SystemCalls(belvok::kOpRegisterMessageClass).empty()) << c.name;
  }

  // Nothing was entered: the next registration makes the receiver afresh.
  root.ClearCalls();
  int calls = 0;
  const auto connection = Register(&target, kListener, 0x80, [&](const MessageArgs&) { return ++calls, oru::sOk; });
  EXPECT_EQ(SystemCalls(belvok::kOpCreateChild).size(), 1u);
  root.Deliver(&target, 0x80, 1);
  EXPECT_EQ(calls, 1);
}

TEST_F(MessageDispatcherTest, AClassTheFrameworkRefusesConnectsNothing) {
  int refused_calls = 0;
  root.FailOperation(Table::System, belvok::kOpRegisterMessageClass, oru::eAccessDenied);
  try {
    Register(&target, kListener, 0x90, [&](const MessageArgs&) { return ++refused_calls, oru::sOk; });
    FAIL() << "no exception";
  } catch (const oru::RuntimeError& e) {
    EXPECT_EQ(Text(e.message()), u"Failed to register message handler");
    EXPECT_EQ(e.line(), 189u);
  }
  root.FailOperation(Table::System, belvok::kOpRegisterMessageClass, oru::sOk);

  int calls = 0;
  const auto connection = Register(&target, kListener, 0x90, [&](const MessageArgs&) { return ++calls, oru::sOk; });
  EXPECT_EQ(SystemCalls(belvok::kOpRegisterMessageClass).size(), 2u) << "the class is registered again";
  root.Deliver(&target, 0x90, 1);
  EXPECT_EQ(refused_calls, 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(MessageDispatcherTest, AFailureWithTheSecondTargetLeavesNothingConnected) {
  // The given target's receiver exists, the default target's cannot be made.
  const auto existing = Register(&target, kListener, 0xA0, [](const MessageArgs&) { return oru::sOk; });
  root.FailOperation(Table::System, belvok::kOpCreateChild, oru::eAccessDenied);
  root.ClearCalls();
  int calls = 0;
  EXPECT_THROW(Register(&target, kListener, 0xA1, [&](const MessageArgs&) { return ++calls, oru::sOk; },
                        md::kBothTargets),
               oru::RuntimeError);
  root.FailOperation(Table::System, belvok::kOpCreateChild, oru::sOk);

  ASSERT_EQ(SystemCalls(belvok::kOpRegisterMessageClass).size(), 1u) << "connected with the given target first";
  const auto unregistered = SystemCalls(belvok::kOpUnregisterMessageClass);
  ASSERT_EQ(unregistered.size(), 1u) << "and taken away again";
  EXPECT_EQ(unregistered[0].args, (std::vector<uintptr_t>{0xA1, Word(&target)}));
  EXPECT_EQ(root.Deliver(&target, 0xA1, 1), oru::sOk);
  EXPECT_EQ(calls, 0);
}

TEST_F(MessageDispatcherTest, AReceiverWithoutItsEntryAnswersUnexpected) {
  int calls = 0;
  const auto connection = Register(&target, kDecider, 0xB0, [&](const MessageArgs&) { return ++calls, oru::sOk; });
  ObjectRef* receiver = root.Objects().Receivers().at(0);
  auto set_property = belvok::SystemOperation<belvok::SetPointerPropertyOp>(receiver, belvok::kOpSetPointerProperty);
  auto callback = reinterpret_cast<belvok::ReceiveCallback>(
      root.Objects().Property(receiver, belvok::kPropertyReceiveCallback));
  void* entry = root.Objects().Property(receiver, md::kPropertyReceiverEntry);
  ASSERT_EQ(set_property(belvok::SystemOf(receiver), md::kPropertyReceiverEntry, nullptr), oru::sOk);
  EXPECT_EQ(callback(receiver, 0xB0, 1, nullptr, nullptr, nullptr, nullptr, nullptr), oru::eUnexpected);
  EXPECT_EQ(root.Deliver(&target, 0xB0, 1), oru::eUnexpected) << "a decider's answer reaches the sender";
  EXPECT_EQ(calls, 0);

  set_property(belvok::SystemOf(receiver), md::kPropertyReceiverEntry, entry);
  EXPECT_EQ(callback(receiver, 0xB0, 1, nullptr, nullptr, nullptr, nullptr, nullptr), oru::sOk);
  EXPECT_EQ(calls, 1);
}

// ---- Tracking ------------------------------------------------------------

TEST_F(MessageDispatcherTest, AnExpiredTrackedHandlerIsSkipped) {
  boost::shared_ptr<int> self = boost::make_shared<int>(1);
  std::vector<int> called;
  const auto tracked = Register(&target, kListener, 0xC0, [&](const MessageArgs&) {
    called.push_back(1);
    return oru::sOk;
  }, md::kGivenTarget, self);
  const auto untracked = Register(&target, kListener, 0xC0, [&](const MessageArgs&) {
    called.push_back(2);
    return oru::sOk;
  });
  root.Deliver(&target, 0xC0, 1);
  EXPECT_EQ(called, (std::vector<int>{1, 2}));

  called.clear();
  self.reset();
  EXPECT_EQ(root.Deliver(&target, 0xC0, 1), oru::sOk);
  EXPECT_EQ(called, (std::vector<int>{2}));

  // Registered with a pointer that has already expired: never called.
  boost::weak_ptr<int> gone;
  {
    const auto temporary = boost::make_shared<int>(2);
    gone = temporary;
  }
  const auto late = Register(&target, kDecider, 0xC1, [&](const MessageArgs&) { return called.push_back(3), 1; },
                             md::kGivenTarget, gone);
  EXPECT_EQ(root.Deliver(&target, 0xC1, 1), oru::sOk);
  EXPECT_EQ(called, (std::vector<int>{2}));
}

// ---- Handlers that change the registrations ------------------------------

TEST_F(MessageDispatcherTest, AHandlerMayDisconnectAndRegisterWhileItRuns) {
  std::shared_ptr<MessageConnection> self;
  std::shared_ptr<MessageConnection> added;
  int calls = 0;
  int added_calls = 0;
  self = Register(&target, kListener, 0xD0, [&](const MessageArgs&) {
    ++calls;
    self->Disconnect();
    added = Register(&target, kListener, 0xD1, [&](const MessageArgs&) { return ++added_calls, oru::sOk; });
    return oru::sOk;
  });
  EXPECT_EQ(root.Deliver(&target, 0xD0, 1), oru::sOk);
  EXPECT_EQ(root.Deliver(&target, 0xD0, 1), oru::sOk);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(root.Deliver(&target, 0xD1, 1), oru::sOk);
  EXPECT_EQ(added_calls, 1);
}

TEST_F(MessageDispatcherTest, ReceiversCloseWhenTheDispatcherAndEveryConnectionAreGone) {
  auto kept = Register(&target, kListener, 0xE0, [](const MessageArgs&) { return oru::sOk; });
  auto dropped = Register(&default_target, kListener, 0xE1, [](const MessageArgs&) { return oru::sOk; });
  ASSERT_EQ(root.Objects().Receivers().size(), 2u);
  dropped.reset();
  EXPECT_TRUE(SystemCalls(belvok::kOpClose).empty()) << "the dispatcher still holds both";

  dispatcher.reset();
  // Both are stopped; the one a connection still refers to stays open.
  EXPECT_TRUE(root.Objects().Registrations().empty());
  ASSERT_EQ(root.Objects().Receivers().size(), 1u);
  EXPECT_EQ(SystemCalls(belvok::kOpClose).size(), 1u);

  kept.reset();
  EXPECT_TRUE(root.Objects().Receivers().empty());
  EXPECT_EQ(SystemCalls(belvok::kOpClose).size(), 2u);
}

// ---- Stop ----------------------------------------------------------------

TEST_F(MessageDispatcherTest, StopLetsTheReleaseMessageThroughWhileItWaits) {
  constexpr uint32_t kGated = 0xF0;
  constexpr uint32_t kProbe = 0xF1;
  std::promise<void> entered;
  std::promise<void> go_on;
  std::shared_future<void> go_on_future = go_on.get_future().share();
  std::atomic<int> probe_calls{0};
  std::atomic<int> release_calls{0};
  std::atomic<int> other_calls{0};

  const auto gated = Register(&target, kListener, kGated, [&](const MessageArgs&) {
    entered.set_value();
    go_on_future.wait();
    return oru::sOk;
  });
  const auto probe = Register(&target, kDecider, kProbe, [&](const MessageArgs&) { return ++probe_calls, 2; });
  const auto release = Register(&target, kListener, md::kReleaseClass, [&](const MessageArgs& args) {
    (args.message_id == md::kReleaseId ? release_calls : other_calls)++;
    return oru::sOk;
  });

  std::thread in_flight([&] { root.Deliver(&target, kGated, 1); });
  entered.get_future().wait();
  std::promise<result_t> stopped;
  std::thread stopper([&] { stopped.set_value(dispatcher->Stop()); });

  // Once the stop has begun, messages are dropped uncalled.
  for (;;) {
    const int before = probe_calls.load();
    EXPECT_EQ(root.Deliver(&target, kProbe, 1), oru::sOk);
    if (probe_calls.load() == before) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(root.Deliver(&target, md::kReleaseClass, 0xFFFF2A50), oru::sOk);
  EXPECT_EQ(other_calls.load(), 0);
  EXPECT_EQ(root.Deliver(&target, md::kReleaseClass, md::kReleaseId), oru::sOk);
  EXPECT_EQ(release_calls.load(), 1) << "the release message passes the gate";
  EXPECT_TRUE(SystemCalls(belvok::kOpUnregisterMessageClass).empty()) << "still waiting";

  go_on.set_value();
  in_flight.join();
  stopper.join();
  EXPECT_EQ(stopped.get_future().get(), oru::sOk);

  std::vector<uint32_t> unregistered;
  for (const auto& call : SystemCalls(belvok::kOpUnregisterMessageClass)) {
    unregistered.push_back(static_cast<uint32_t>(call.args[0]));
    EXPECT_EQ(call.args[1], Word(&target));
  }
  std::sort(unregistered.begin(), unregistered.end());
  EXPECT_EQ(unregistered, (std::vector<uint32_t>{kGated, kProbe, md::kReleaseClass}));
  EXPECT_TRUE(root.Objects().Registrations().empty());

  EXPECT_EQ(root.Deliver(&target, md::kReleaseClass, md::kReleaseId), oru::sOk);
  EXPECT_EQ(release_calls.load(), 1) << "no handler is left";
}

// ---- Identity ------------------------------------------------------------

using win32::BYTE;
using win32::DWORD;
using win32::HANDLE;

std::string ThreadUser() {
  HANDLE token = nullptr;
  if (!win32::OpenThreadToken(win32::GetCurrentThread(), win32::TOKEN_QUERY, win32::kTrue, &token)) return "(none)";
  alignas(8) BYTE buffer[sizeof(win32::TOKEN_USER) + win32::SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  std::string user = "(failed)";
  if (win32::GetTokenInformation(token, win32::TokenUser, buffer, sizeof buffer, &needed)) {
    user = win32::SidToString(reinterpret_cast<win32::TOKEN_USER*>(buffer)->User.Sid);
  }
  win32::CloseHandle(token);
  return user;
}

TEST_F(MessageDispatcherTest, HandlersRunAsTheProcessOnAnImpersonatingThread) {
  win32::ResetIdentityModel();
  win32::AddSession(77, win32::MakeLocalUserIdentity(u"u", 1500, false));
  HANDLE token = nullptr;
  ASSERT_TRUE(win32::WTSQueryUserToken(77, &token));

  std::string seen;
  const auto connection = Register(&target, kListener, 0x110, [&](const MessageArgs&) {
    seen = ThreadUser();
    return oru::sOk;
  });
  std::string before;
  std::string after;
  std::thread caller([&] {
    win32::ImpersonateLoggedOnUser(token);
    before = ThreadUser();
    root.Deliver(&target, 0x110, 1);
    after = ThreadUser();
    win32::RevertToSelf();
  });
  caller.join();
  win32::CloseHandle(token);
  win32::ResetIdentityModel();

  EXPECT_NE(before, "(none)");
  EXPECT_EQ(seen, "(none)") << "the process identity";
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace product_platform
