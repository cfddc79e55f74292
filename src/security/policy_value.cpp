#include "security/public/policy_value.h"

#include <cstddef>

namespace rcn_settings_compatibility {
namespace {

using oru::SerField;
using oru::SerVectorField;
namespace ser_type = oru::ser_type;
namespace ser_flags = oru::ser_flags;

constexpr uint32_t kHeldValue = 1;

}  // namespace

constinit const oru::SerFieldDescriptor kHolderPolicyValueFields[] = {
    SerField(kHeldValue, "MVBVSS_Val", ser_flags::kHolder, ORU_SER_OFFSET_SIZE(HolderPolicyValue, MVBVSS_Val)),
    SerField(ser_type::kBool, "MVBVSS_Mnd", 0, ORU_SER_OFFSET_SIZE(HolderPolicyValue, MVBVSS_Mnd)),
    SerField(ser_type::kBool, "MVBVSS_ValLck", 0, ORU_SER_OFFSET_SIZE(HolderPolicyValue, MVBVSS_ValLck)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(HolderPolicyValue, "PolicyValue<anydescrptr_holder_t>", kHolderPolicyValueFields);

constinit const oru::SerFieldDescriptor kHolderVectorPolicyValueFields[] = {
    SerVectorField(kHeldValue, "MVBVSS_Val", ser_flags::kHolder | ser_flags::kVector,
                   ORU_SER_OFFSET_SIZE(HolderVectorPolicyValue, MVBVSS_Val),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<oru::anydescrptr_holder_t<>>>::kHelper),
    SerField(ser_type::kBool, "MVBVSS_Mnd", 0, ORU_SER_OFFSET_SIZE(HolderVectorPolicyValue, MVBVSS_Mnd)),
    SerField(ser_type::kBool, "MVBVSS_ValLck", 0, ORU_SER_OFFSET_SIZE(HolderVectorPolicyValue, MVBVSS_ValLck)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(HolderVectorPolicyValue, "PolicyValue<vector_t<anydescrptr_holder_t>>",
                       kHolderVectorPolicyValueFields);

}  // namespace rcn_settings_compatibility
