// Objects the benchmarks call through interface pointers. They live in a
// translation unit of their own, so that a call through one is a real
// virtual call that the compiler cannot see through, in a path and in its
// floor alike.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "runtime/iobject.h"

namespace bench {

// The events interface the event benchmarks fire.
struct IBenchEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x5EB0E001;
  virtual void OnTick(uint32_t value) = 0;  // slot 3
 protected:
  ~IBenchEvents() = default;
};

// A service a logic publishes, for the lookup benchmarks.
struct IBenchService : oru::IObject {
  static constexpr oru::iid_t iid = 0x5EB05001;
  virtual uint32_t Value() = 0;  // slot 3
 protected:
  ~IBenchService() = default;
};

// The floors' stand-in for a call that answers nothing: a tracer's level
// test at a disabled level.
struct INullAnswer {
  virtual char* Open(uint32_t level) = 0;
 protected:
  ~INullAnswer() = default;
};

// The floors' stand-in for handing a formatted line on.
struct ILineSink {
  virtual void Commit(const char* line, uint32_t length) = 0;
 protected:
  ~ILineSink() = default;
};

// A sink that adds up what it is given; not counted, deleted at its last
// Release. `sum` is where it adds.
IBenchEvents* NewCountingSink(uint64_t* sum);
INullAnswer& NullAnswer();
ILineSink& DiscardingLineSink();

// A logic serving IBenchService, as the lookup benchmarks find it.
product_platform::ILogic** CreateBenchServiceLogic(product_platform::ILogic** out,
                                                   product_platform::LogicContext* context);
// A logic with no behaviour of its own, as many of a core's table are in
// the start and stop benchmark; made through `new` by the floor too.
product_platform::ILogic* NewSyntheticLogic(product_platform::LogicContext* context);
product_platform::ILogic** CreateSyntheticLogic(product_platform::ILogic** out,
                                                product_platform::LogicContext* context);

}  // namespace bench
