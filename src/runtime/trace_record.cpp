#include "runtime/trace_record.h"

namespace oru::detail {

bool TraceRecord::Open(ITracer* from, uint32_t level) noexcept {
  buffer = nullptr;
  tracer = nullptr;
  if (from == nullptr) return false;
  char* given = nullptr;
  if (from->OpenBuffer(level, &given, kFirstBufferSize) != 0 || given == nullptr) return false;
  buffer = given;
  tracer = from;
  return true;
}

}  // namespace oru::detail
