#include "runtime/trace_record.h"

// TraceRecord::Open is inline in the header: a trace site at a disabled level
// costs one call of the tracer and nothing more.
