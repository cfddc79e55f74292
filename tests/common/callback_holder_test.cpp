/*
 * Checks CallbackHolder, which binds an interface and one of its methods at compile time and calls
 * it through the address of a held pointer. The sink runs a function supplied by the test, so a
 * test can record the argument or throw. Nothing thrown there may leave InvokeNoThrow.
 */
#include "common/callback_holder.h"

#include <cstdint>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "runtime/exception.h"
#include "runtime/object_impl.h"

namespace {

struct ITickEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x7E57A003;
  virtual oru::result_t OnTick(uint32_t value) = 0;  // slot 3

 protected:
  // Protected and not virtual: a sink can't be deleted through the interface, and the destructor
  // takes no slot.
  ~ITickEvents() = default;
};

class TickSink final : public oru::UncountedObjectImpl<ITickEvents> {
 public:
  explicit TickSink(std::function<void(uint32_t)> body) : m_body(std::move(body)) {}
  oru::result_t OnTick(uint32_t value) override {
    m_body(value);
    return 0;
  }

 protected:
  // The sinks live on the stack.
  void DeleteThis() override {}

 private:
  std::function<void(uint32_t)> m_body;
};

using TickCallback = CallbackHolder<ITickEvents, &ITickEvents::OnTick>;

TEST(CallbackHolderTest, CallsTheFirstOperationWithTheArgument) {
  uint32_t seen = 0;
  TickSink sink([&](uint32_t value) { seen = value; });
  ITickEvents* held = &sink;
  TickCallback::InvokeNoThrow(&held, 0xDEADBEEF);
  EXPECT_EQ(seen, 0xDEADBEEFu);
}

TEST(CallbackHolderTest, WhatTheSinkThrowsStaysInside) {
  const std::function<void(uint32_t)> throwers[] = {
      [](uint32_t) { throw oru::CheckFailedException("sink.cpp", 10); },
      [](uint32_t) { throw oru::GetInterfaceException(0x05004A92, "sink.cpp", 11, oru::kInterfaceNotSupported); },
      [](uint32_t) { throw std::runtime_error("runtime"); },
      [](uint32_t) { throw 7; },
  };
  // The last thrower throws an int, which no handler for an exception class would catch.
  for (const auto& thrower : throwers) {
    bool called = false;
    TickSink sink([&](uint32_t value) {
      called = true;
      thrower(value);
    });
    ITickEvents* held = &sink;
    EXPECT_NO_THROW(TickCallback::InvokeNoThrow(&held, 1));
    // Without this the test would also pass if the sink were not called at all.
    EXPECT_TRUE(called);
  }
}

// Null is accepted at both levels, as the held pointer and as the address of it.
TEST(CallbackHolderTest, NoSinkIsNothing) {
  ITickEvents* none = nullptr;
  EXPECT_NO_THROW(TickCallback::InvokeNoThrow(&none, 1));
  EXPECT_NO_THROW(TickCallback::InvokeNoThrow(nullptr, 1));
}

}  // namespace
