// Host services and a context for logics over a core double: the tracer,
// allocator and locator a logic takes from its context, and the context
// itself (one count, the setting's, released when the setting goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/framework/logic_context.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"

namespace product_platform::test {

template <class Core>
struct LogicSetting {
  // The dispatcher and the environment (held by the context) may be null.
  explicit LogicSetting(MessageDispatcher* dispatcher = nullptr, IEnvironment* environment = nullptr) {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    context = LogicContext::Create(&core, &locator, dispatcher, environment);
  }
  ~LogicSetting() { context->Release(); }
  LogicSetting(const LogicSetting&) = delete;
  LogicSetting& operator=(const LogicSetting&) = delete;

  // The committed texts at `level`, in order.
  std::vector<std::string> Lines(uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : tracer.Lines()) {
      if (line.level == level) lines.push_back(line.text);
    }
    return lines;
  }
  bool HasLine(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }
  size_t CountLine(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) n += line.text == text ? 1 : 0;
    return n;
  }
  size_t CountContaining(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  Core core;
  LogicContext* context = nullptr;
};

}  // namespace product_platform::test
