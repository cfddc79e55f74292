// The product-update logic's tracer as its core is given it, over a test's
// tracer: the logic base puts the component tag and the bracketed logic name
// in front of every line. And the look-ups of what the core wrote through it
// and through the module's tracer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"
#include "runtime/prefix_tracer.h"

namespace bl::product_update::test {

// What the logic's tracer writes in front of each message.
inline constexpr std::string_view kLogicPrefix = "bl\t[ProductUpdate]\t";

inline oru::objptr_t<oru::ITracer> MakeLogicTracer(oru::ITracer* host) {
  return oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(host, "bl\t[ProductUpdate]"));
}

inline bool IsLogicLine(const std::string& text) { return text.rfind(kLogicPrefix, 0) == 0; }

// A line at `level` written through the logic's tracer that holds `part`.
inline bool LogicTraced(const oru::test::MemoryTracer& tracer, uint32_t level, const std::string& part) {
  for (const auto& line : tracer.Lines()) {
    if (line.level == level && IsLogicLine(line.text) && line.text.find(part, kLogicPrefix.size()) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A line at `level` written through the module's tracer, without the
// logic's name, that holds `part`.
inline bool ModuleTraced(const oru::test::MemoryTracer& tracer, uint32_t level, const std::string& part) {
  for (const auto& line : tracer.Lines()) {
    if (line.level == level && !IsLogicLine(line.text) && line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

// The messages the logic's tracer wrote, without the prefix, in order.
inline std::vector<std::string> LogicTexts(const oru::test::MemoryTracer& tracer) {
  std::vector<std::string> texts;
  for (const auto& line : tracer.Lines()) {
    if (IsLogicLine(line.text)) texts.push_back(line.text.substr(kLogicPrefix.size()));
  }
  return texts;
}

}  // namespace bl::product_update::test
