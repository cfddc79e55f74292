#include "updates/public/patch_install_statistics.h"

namespace updates {

namespace {

using oru::SerEndField;
using oru::SerField;
namespace ser_type = oru::ser_type;
namespace ser_flags = oru::ser_flags;

constinit const oru::SerFieldDescriptor kPatchInstallStatisticsFields[] = {
    SerField(ser_type::kUInt8, "patchId", ser_flags::kArray, ORU_SER_OFFSET_SIZE(PatchInstallStatistics, patchId)),
    SerField(ser_type::kUInt8, "previousPatchId", ser_flags::kArray,
             ORU_SER_OFFSET_SIZE(PatchInstallStatistics, previousPatchId)),
    SerField(ser_type::kUInt32, "installResult", 0, ORU_SER_OFFSET_SIZE(PatchInstallStatistics, installResult)),
    SerField(ser_type::kUInt32, "errorCode", 0, ORU_SER_OFFSET_SIZE(PatchInstallStatistics, errorCode)),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(PatchInstallStatistics, "PatchInstallStatistics", kPatchInstallStatisticsFields);

}  // namespace updates
