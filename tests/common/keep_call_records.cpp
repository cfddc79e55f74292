// The test program keeps the framework host's call records, which tests read
// to see what the module asked of its host; the service never does.
#include "belvok_host/belvok_root.h"

namespace {
const bool g_kept = (belvok_host::BelvokRoot::KeepCallRecords(true), true);
}  // namespace
