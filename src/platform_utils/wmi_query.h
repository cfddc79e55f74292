// Synchronous WMI queries with a callback per result object, the chassis
// type query built on them, and the body of the one-shot thread that gives
// such work its COM.
//
// Threading: ExecuteWmiQuery expects COM on the calling thread (RunComJob
// gives it) and blocks up to 120 s per object.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/iobject.h"
#include "runtime/result.h"
#include "win32/system/wmi.h"

namespace platform_utils {

// Result of an enumeration that ended before the callback stopped it.
inline constexpr oru::result_t kWmiNoMoreObjects = 259;

// Gets each result object and a continue flag (set before each call); a
// negative answer ends the query with it.
using WmiObjectCallback = std::function<oru::result_t(win32::IWbemClassObject& object, bool& go_on)>;

// 0 when the callback cleared the flag, 259 when the objects ran out first,
// a failed step's negative code otherwise.
oru::result_t ExecuteWmiQuery(const char16_t* query, const WmiObjectCallback& callback);

// COM work for RunComJob: Run stores its result in `result`.
struct ComJob {
  virtual ~ComJob() = default;
  virtual void Run() = 0;
  oru::result_t result = 0;
};

struct ChassisTypeJob final : ComJob {
  void Run() override;
  int32_t chassis_type = 0;
};

// The first enclosure's first chassis type into the job: 0, 259 without an
// enclosure, 0x80004005 for a value that is no array of 32-bit integers, or
// a failed step's code.
oru::result_t QueryChassisType(ChassisTypeJob& job);

// COM for the thread (multithreaded), the process's COM security (already
// set is fine), the job, COM undone; *success: whether the job's result is
// not negative (false when COM or its security failed).
void RunComJob(ComJob& job, bool* success);

}  // namespace platform_utils
