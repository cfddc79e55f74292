// The send of one statistics record to the cloud network's transport as the
// product's own senders make it: a declined structure is "not initialized",
// a failing transport is traced.
//
// Threading: as StatisticsSender.
#pragma once

#include "common/statistics_sender.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace statistics {

inline constexpr oru::result_t kStatisticsNotInitialized = static_cast<oru::result_t>(0x8000006B);

// 0x8000006B when the checker hands out no transport (nothing sent),
// 0x80000040 without a descriptor, the transport's failure (traced at 300),
// else 0. An exception becomes its result code.
template <oru::SerializableStruct T>
oru::result_t SendToDnx(StatisticsSender& sender, const T& record, oru::ITracer* tracer) noexcept {
  try {
    if (!sender.EnsureTransport(StructureName(oru::SerObjTraits<T>::eIID))) return kStatisticsNotInitialized;
    const oru::result_t rc = sender.Send(record);
    if (rc == static_cast<oru::result_t>(0x80000040)) return rc;
    if (rc < 0) {
      ORU_TRACE(tracer, 300, << "stat\tFailed to send statistics via DNX transport");
      return rc;
    }
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer, "StatisticsSender::Send");
  }
}

}  // namespace statistics
