// The agreements manager's settings structure (serid 0x43FFF608) and its
// records, as the host fills them and hands them to Init and Reset. The
// descriptors belong to the host, which publishes them with its own field
// names; the manager relies only on the field order and types below and
// looks the descriptor up through the meta-information provider.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace licensing::agreements {

namespace serids {
inline constexpr oru::types::serid_t kAgreementsManagerSettings = 0x43FFF608;
// The records' ids are the host's choice.
inline constexpr oru::types::serid_t kAgreementDefinition = 0x43FFF609;
inline constexpr oru::types::serid_t kPermissionRule = 0x43FFF60A;
inline constexpr oru::types::serid_t kPermissionCondition = 0x43FFF60B;
inline constexpr oru::types::serid_t kAgreementVersionRef = 0x43FFF60C;
}  // namespace serids

// One agreement the product offers. `kind` "explicit" (any ASCII case) marks
// the agreements whose texts the product shows.
struct AgreementDefinition {
  oru::string8_t id;
  oru::string8_t version;
  oru::string8_t kind;
};
ORU_SER_OBJECT(AgreementDefinition, serids::kAgreementDefinition);

// An agreement by id and version; an empty version means every version.
struct AgreementVersionRef {
  oru::string8_t id;
  oru::string8_t version;
};
ORU_SER_OBJECT(AgreementVersionRef, serids::kAgreementVersionRef);

// Satisfied when every agreement it names is accepted. `agreementVersions`
// is used when it is not empty, `agreementIds` otherwise.
struct PermissionCondition {
  oru::types::vector_t<oru::string8_t> agreementIds;
  oru::types::vector_t<AgreementVersionRef> agreementVersions;
};
ORU_SER_OBJECT(PermissionCondition, serids::kPermissionCondition);

// The key (id, subId) is permitted when the rule has no conditions or one of
// them is satisfied.
struct PermissionRule {
  uint32_t id = 0;
  oru::types::vector_t<PermissionCondition> conditions;
  uint32_t subId = 0;
};
ORU_SER_OBJECT(PermissionRule, serids::kPermissionRule);

inline constexpr size_t kPermissionRuleListCount = 4;

struct AgreementsManagerSettings {
  oru::types::vector_t<AgreementDefinition> explicitAgreements;
  // Four lists, merged by the manager in this order.
  oru::types::vector_t<PermissionRule> permissionRules[kPermissionRuleListCount];
  oru::types::vector_t<AgreementDefinition> auxiliaryAgreements;
  // A statistics record is dropped once sent this many times.
  uint32_t statisticsSendCount = 0;
};
ORU_SER_OBJECT(AgreementsManagerSettings, serids::kAgreementsManagerSettings);

}  // namespace licensing::agreements
