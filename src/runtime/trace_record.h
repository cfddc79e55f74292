// An open trace message: the buffer a tracer gave for one line at one level.
// Opening is the level test, so nothing is formatted for a disabled level.
// A record belongs to the thread that opened it; it does not hold a reference
// on the tracer, whose owner keeps it alive until the record is committed.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace oru::detail {

struct TraceRecord {
  static constexpr uint32_t kFirstBufferSize = 512;

  char* buffer = nullptr;      // the tracer's buffer, null when none
  ITracer* tracer = nullptr;   // the tracer that gave it

  // Asks `tracer` for a first buffer at `level`. True only when it answered 0
  // and gave a buffer; otherwise (a null tracer included) the record stays
  // empty and nothing more is to be done. Never throws.
  // Inline: it is the whole cost of a site at a disabled level.
  bool Open(ITracer* from, uint32_t level) noexcept {
    buffer = nullptr;
    tracer = nullptr;
    if (from == nullptr) return false;
    char* given = nullptr;
    if (from->OpenBuffer(level, &given, kFirstBufferSize) != 0 || given == nullptr) return false;
    buffer = given;
    tracer = from;
    return true;
  }
};

}  // namespace oru::detail
