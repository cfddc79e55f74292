/*
 * Checks how exceptions turn into result codes at a boundary. CallAtBoundary runs a callable,
 * passes its result through, and on an exception answers a code and traces a line made of the
 * context and the exception's text; the locator form gets its tracer from a service locator. One
 * table of throwers drives both the traced and the untraced forms. The last test covers the
 * helpers that throw on a failed check or only trace a failed result.
 */
#include "runtime/boundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace oru {
namespace {

using test::FakeServiceLocator;
using test::MemoryTracer;

struct Case {
  const char* name;
  std::function<void()> thrower;
  result_t result;
  const char* line;  // null: nothing traced
};

// A result code exception keeps its code, also when a derived type is thrown. Code 0 would read as
// success, so it becomes 0x80000040. bad_alloc and length_error share 0x80000041, and the
// remaining rows give 0x80000072. An int carries no text, so nothing is traced; a message that
// does not convert to narrow text is replaced by a fixed one.
const Case kCases[] = {
    {"result code", [] { throw ResultCodeException("F", 7, MakeResult(0x8000004C)); }, MakeResult(0x8000004C),
     "ctxResultCodeException - 0x8000004c (Not found). At F(7)"},
    {"result code 0", [] { throw ResultCodeException("F", 7, 0); }, MakeResult(0x80000040),
     "ctxResultCodeException - 0x00000000 (No error). At F(7)"},
    {"derived result code", [] { throw GetInterfaceException(0x6EF3329B, "G", 113, MakeResult(0x80000001)); },
     MakeResult(0x80000001),
     "ctxGetInterfaceException - 0x80000001 (Interface not supported): iid:6ef3329b. At G(113)"},
    {"check failed", [] { throw CheckFailedException("F", 29); }, MakeResult(0x80000072),
     "ctxCheckFailedException - . At F(29)"},
    {"bad_alloc", [] { throw std::bad_alloc(); }, MakeResult(0x80000041), "ctxstd::bad_alloc"},
    {"length_error", [] { throw std::length_error("too long"); }, MakeResult(0x80000041), "ctxtoo long"},
    {"runtime_error", [] { throw std::runtime_error("x"); }, MakeResult(0x80000072), "ctxx"},
    {"int", [] { throw 5; }, MakeResult(0x80000072), nullptr},
    {"lone surrogate", [] { throw RuntimeError("F", 1, string16_t(u"\xD800")); }, MakeResult(0x80000072),
     "ctx<Exception display text conversion error>"},
};

TEST(BoundaryTest, ManageExceptionTable) {
  for (const Case& c : kCases) {
    MemoryTracer tracer;
    const result_t rc = CallAtBoundary(&tracer, "ctx", [&]() -> result_t {
      c.thrower();
      return 0;
    });
    EXPECT_EQ(rc, c.result) << c.name;
    const auto lines = tracer.Lines();
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, 300u) << c.name;
    EXPECT_EQ(lines[0].text, c.line) << c.name;
  }
}

TEST(BoundaryTest, UntracedFormsGiveTheSameCodes) {
  FakeServiceLocator no_tracer;
  for (const Case& c : kCases) {
    auto run = [&]() -> result_t {
      c.thrower();
      return 0;
    };
    // No tracer, no locator and a locator without a tracer: none of these may change the code that
    // the exception gives.
    EXPECT_EQ(CallAtBoundary(nullptr, nullptr, run), c.result) << c.name;
    EXPECT_EQ(CallAtBoundaryWithLocator(nullptr, "ctx", run), c.result) << c.name;
    EXPECT_EQ(CallAtBoundaryWithLocator(&no_tracer, "ctx", run), c.result) << c.name;
  }
}

TEST(BoundaryTest, LocatorFormTracesThroughTheLocatorsTracer) {
  MemoryTracer tracer;
  FakeServiceLocator locator;
  locator.Provide(ITracer::iid, &tracer);
  const result_t rc = CallAtBoundaryWithLocator(&locator, "ctx", []() -> result_t { throw std::runtime_error("y"); });
  EXPECT_EQ(rc, MakeResult(0x80000072));
  EXPECT_EQ(tracer.Texts(), std::vector<std::string>{"ctxy"});
  EXPECT_EQ(tracer.RefCount(), 1u);  // the boundary gave its reference back
  // Without an exception even a failure code is handed back as it is.
  EXPECT_EQ(CallAtBoundary(&tracer, "ctx", [] { return MakeResult(0x8000004C); }), MakeResult(0x8000004C));
}

TEST(BoundaryTest, ChecksThrowAndTraceIfFailedReports) {
  try {
    Check(false, "F", 12);
    // Reached only if Check returns; without it a missing exception would pass unnoticed.
    ADD_FAILURE();
  } catch (const CheckFailedException& e) {
    EXPECT_STREQ(e.file(), "F");
    EXPECT_EQ(e.line(), 12u);
  }
  EXPECT_NO_THROW(Check(true, "F", 1));
  try {
    CheckResult(MakeResult(0x80000046), "G", 3);
    ADD_FAILURE();
  } catch (const CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), MakeResult(0x80000046));
  }
  // CheckResult lets success codes pass, and 1 is one of them although it is not 0.
  EXPECT_NO_THROW(CheckResult(1, "G", 3));

  MemoryTracer tracer;
  const detail::CheckLocation where{"thread_pool_impl", 36, "m_threadPool->AddTask(task, control)",
                                    "ORU_SUCCEEDED(_result)"};
  // TraceIfFailed hands the code back in both cases, so it can wrap an expression; success leaves
  // no trace.
  EXPECT_EQ(TraceIfFailed(&tracer, 0, where), 0);
  EXPECT_TRUE(tracer.Lines().empty());
  EXPECT_EQ(TraceIfFailed(&tracer, MakeResult(0x80000040), where), MakeResult(0x80000040));
  ASSERT_EQ(tracer.Lines().size(), 1u);
  EXPECT_EQ(tracer.Lines()[0].text,
            "thread_pool_impl:36(m_threadPool->AddTask(task, control)),(ORU_SUCCEEDED(_result)) failed: result = "
            "0x80000040 (Unexpected)");
}

}  // namespace
}  // namespace oru
