// A value that a management policy sets, with its two lock flags: whether
// the policy makes it mandatory and whether the user may change it. A
// settings structure may carry any member wrapped this way; its value
// member is always named "MVBVSS_Val".
//
// The module publishes the descriptors of two instances: over a held
// structure and over a vector of them.
#pragma once

#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

namespace rcn_settings_compatibility {

template <class T>
struct PolicyValue {
  T MVBVSS_Val{};
  bool MVBVSS_Mnd = false;
  bool MVBVSS_ValLck = false;
};

using HolderPolicyValue = PolicyValue<oru::anydescrptr_holder_t<>>;
using HolderVectorPolicyValue = PolicyValue<oru::types::vector_t<oru::anydescrptr_holder_t<>>>;

ORU_SER_OBJECT(HolderPolicyValue, oru::serids::kHolderPolicyValue);
ORU_SER_OBJECT(HolderVectorPolicyValue, oru::serids::kHolderVectorPolicyValue);

}  // namespace rcn_settings_compatibility
