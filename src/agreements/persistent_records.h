// The structures the agreements component keeps in its persistent data, and
// the acceptance statistic it sends through the cloud network. Serialization
// ids, structure names and field names are the stored format.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

namespace licensing::agreements {

// The stored decision of an agreement entry.
namespace stored_decision {
inline constexpr uint8_t kRejected = 0;
inline constexpr uint8_t kAccepted = 1;
inline constexpr uint8_t kNone = 2;
}  // namespace stored_decision

struct Agreement {
  oru::string8_t id;
  oru::string8_t version;
  uint64_t modificationTimestamp = 0;
  uint8_t accepted = stored_decision::kNone;
};
ORU_SER_OBJECT(Agreement, oru::serids::kAgreement);

struct AgreementsInfo {
  oru::types::vector_t<Agreement> agreements;
};
ORU_SER_OBJECT(AgreementsInfo, oru::serids::kAgreementsInfo);

// Stored under the name "AcceptanceFact".
struct StatisticAcceptanceFact {
  oru::string8_t agreementId;
  oru::string8_t version;
  bool accepted = false;
  uint64_t factModificationTime = 0;
};
ORU_SER_OBJECT(StatisticAcceptanceFact, oru::serids::kAcceptanceFact);

struct AgreementAcceptanceStatistic {
  oru::types::vector_t<StatisticAcceptanceFact> acceptanceFacts;
};
ORU_SER_OBJECT(AgreementAcceptanceStatistic, oru::serids::kAgreementAcceptanceStatistic);

// Information about the computer and the product, as its provider
// serialised it.
struct AdditionalInfo {
  uint32_t id = 0;
  oru::types::vector_t<uint8_t> data;
};
ORU_SER_OBJECT(AdditionalInfo, oru::serids::kAdditionalInfo);

struct StatisticsHistoryRecord {
  AgreementAcceptanceStatistic statistic;
  uint32_t sentCount = 0;
  oru::types::vector_t<AdditionalInfo> addons;
};
ORU_SER_OBJECT(StatisticsHistoryRecord, oru::serids::kStatisticsHistoryRecord);

// Oldest first.
struct StatisticsHistory {
  oru::types::vector_t<StatisticsHistoryRecord> records;
};
ORU_SER_OBJECT(StatisticsHistory, oru::serids::kStatisticsHistory);

}  // namespace licensing::agreements
