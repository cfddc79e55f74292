// The test program keeps both hosts' call records, which tests read to see
// what the module asked of its host; the service never does.
#include "belvok_host/belvok_root.h"
#include "oru_host/framework/call_records.h"

namespace {
const bool g_kept = (belvok_host::BelvokRoot::KeepCallRecords(true), oru_host::KeepCallRecords(true), true);
}  // namespace
