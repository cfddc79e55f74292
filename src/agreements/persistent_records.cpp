/*
 * Tells the serializer how the persistent structures map to memory: each field table pairs stored
 * names and types with member offsets and sizes, and the publish lines tie a table to its
 * structure's name and type. Structures nest in two ways. Elements of a vector are named by
 * serialization id and reached through a vector helper, while a structure embedded by value goes
 * through a type record. That second way sets the order here: the statistic is published first,
 * then its type record is built, then the history record that embeds it.
 */
#include "agreements/persistent_records.h"

namespace licensing::agreements {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerTypedField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

// "accepted" is a number and not a bool because it has three states: 0 rejected, 1 accepted, 2 no
// decision. New fields go before the closing SerEndField.
constinit const oru::SerFieldDescriptor kAgreementFields[] = {
    SerField(ser_type::kString8, "id", 0, ORU_SER_OFFSET_SIZE(Agreement, id)),
    SerField(ser_type::kString8, "version", 0, ORU_SER_OFFSET_SIZE(Agreement, version)),
    SerField(ser_type::kDateTime, "modificationTimestamp", 0, ORU_SER_OFFSET_SIZE(Agreement, modificationTimestamp)),
    SerField(ser_type::kUInt8, "accepted", 0, ORU_SER_OFFSET_SIZE(Agreement, accepted)), SerEndField()};

// The id names the element's structure and the helper is instantiated for the exact vector type,
// so both must change together with the member's type.
constinit const oru::SerFieldDescriptor kAgreementsInfoFields[] = {
    SerVectorField(oru::serids::kAgreement, "agreements", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(AgreementsInfo, agreements),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<Agreement>>::kHelper),
    SerEndField()};

// Here "accepted" is a real bool: a fact records a decision that was made, with no third state as
// in Agreement.
constinit const oru::SerFieldDescriptor kStatisticAcceptanceFactFields[] = {
    SerField(ser_type::kString8, "agreementId", 0, ORU_SER_OFFSET_SIZE(StatisticAcceptanceFact, agreementId)),
    SerField(ser_type::kString8, "version", 0, ORU_SER_OFFSET_SIZE(StatisticAcceptanceFact, version)),
    SerField(ser_type::kBool, "accepted", 0, ORU_SER_OFFSET_SIZE(StatisticAcceptanceFact, accepted)),
    SerField(ser_type::kDateTime, "factModificationTime", 0,
             ORU_SER_OFFSET_SIZE(StatisticAcceptanceFact, factModificationTime)),
    SerEndField()};

constinit const oru::SerFieldDescriptor kAgreementAcceptanceStatisticFields[] = {
    SerVectorField(oru::serids::kAcceptanceFact, "acceptanceFacts", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(AgreementAcceptanceStatistic, acceptanceFacts),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<StatisticAcceptanceFact>>::kHelper),
    SerEndField()};

// The elements of "data" are bare bytes, hence kVector with an element type where the other tables
// use kStructVector with a structure id.
constinit const oru::SerFieldDescriptor kAdditionalInfoFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(AdditionalInfo, id)),
    SerVectorField(ser_type::kUInt8, "data", ser_flags::kVector, ORU_SER_OFFSET_SIZE(AdditionalInfo, data),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<uint8_t>>::kHelper),
    SerEndField()};

// Can stand before the table of its records, since it names them by id and vector type alone.
constinit const oru::SerFieldDescriptor kStatisticsHistoryFields[] = {
    SerVectorField(oru::serids::kStatisticsHistoryRecord, "records", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(StatisticsHistory, records),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<StatisticsHistoryRecord>>::kHelper),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(Agreement, "Agreement", kAgreementFields);
ORU_PUBLISH_SER_OBJECT(AgreementsInfo, "AgreementsInfo", kAgreementsInfoFields);
ORU_PUBLISH_SER_OBJECT(StatisticAcceptanceFact, "AcceptanceFact", kStatisticAcceptanceFactFields);
ORU_PUBLISH_SER_OBJECT(AgreementAcceptanceStatistic, "AgreementAcceptanceStatistic",
                       kAgreementAcceptanceStatisticFields);
ORU_PUBLISH_SER_OBJECT(AdditionalInfo, "AdditionalInfo", kAdditionalInfoFields);

namespace {

// The embedded statistic's type record; it refers to the statistic's
// descriptor from before any code runs.
constinit const oru::SerFieldDescriptor kAgreementAcceptanceStatisticForm =
    oru::SerStructTypeRecord<AgreementAcceptanceStatistic>();

// "statistic" is held by value, so the entry carries the address of a type record instead of a
// vector helper. A stored fact is thus reached as records, statistic, acceptanceFacts.
constinit const oru::SerFieldDescriptor kStatisticsHistoryRecordFields[] = {
    SerTypedField(oru::serids::kAgreementAcceptanceStatistic, "statistic", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(StatisticsHistoryRecord, statistic), &kAgreementAcceptanceStatisticForm),
    SerField(ser_type::kUInt32, "sentCount", 0, ORU_SER_OFFSET_SIZE(StatisticsHistoryRecord, sentCount)),
    SerVectorField(oru::serids::kAdditionalInfo, "addons", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(StatisticsHistoryRecord, addons),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<AdditionalInfo>>::kHelper),
    SerEndField()};

}  // namespace

// Published apart from the five above because its table needs the type record, which in turn needs
// the statistic published.
ORU_PUBLISH_SER_OBJECT(StatisticsHistoryRecord, "StatisticsHistoryRecord", kStatisticsHistoryRecordFields);
ORU_PUBLISH_SER_OBJECT(StatisticsHistory, "StatisticsHistory", kStatisticsHistoryFields);

}  // namespace licensing::agreements
