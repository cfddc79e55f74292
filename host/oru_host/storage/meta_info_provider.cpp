/*
 * Publishes field tables for usage, gaming-mode and busy-user records, and answers lookups of a
 * structure's descriptor by serid. The tables are constant-initialised, and the publications form
 * a linked list. The MetaInfoProvider constructor walks that list once, copies the descriptor
 * pointers into a map and then adds the alias ids; GetMetaInfo afterwards reads the map alone. The
 * map holds plain pointers, so the published descriptors have to outlive the provider.
 */
#include "oru_host/storage/meta_info_provider.h"

#include "device_modes/public/busy_user.h"
#include "device_modes/public/gaming_mode.h"
#include "runtime/result.h"
#include "statistics/public/feature_usage.h"

// The feature-usage event records: the module reports them by serid only,
// their member names are the host's.
namespace statistics::feature_usage {
// The string is the name a field is published under, and the ORU_SER_OFFSET_SIZE argument is the
// C++ member it is taken from, so renaming a member does not rename the published field.
constinit const oru::SerFieldDescriptor kKeyValueEventFields[] = {
    oru::SerField(oru::ser_type::kString8, "key", 0, ORU_SER_OFFSET_SIZE(KeyValueEvent, key)),
    oru::SerField(oru::ser_type::kString8, "value", 0, ORU_SER_OFFSET_SIZE(KeyValueEvent, value)),
    oru::SerField(oru::ser_type::kUInt64, "time", 0, ORU_SER_OFFSET_SIZE(KeyValueEvent, time)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(KeyValueEvent, "KeyValueEvent", kKeyValueEventFields);

// The data field is a holder: its type id is given as 0 with the kHolder flag, so this table fixes
// no type for it, unlike the fields before it.
constinit const oru::SerFieldDescriptor kSourceActionEventFields[] = {
    oru::SerField(oru::ser_type::kString8, "source", 0, ORU_SER_OFFSET_SIZE(SourceActionEvent, source)),
    oru::SerField(oru::ser_type::kString8, "action", 0, ORU_SER_OFFSET_SIZE(SourceActionEvent, action)),
    oru::SerField(oru::ser_type::kUInt64, "time", 0, ORU_SER_OFFSET_SIZE(SourceActionEvent, time)),
    oru::SerField(0, "data", oru::ser_flags::kHolder, ORU_SER_OFFSET_SIZE(SourceActionEvent, data)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(SourceActionEvent, "SourceActionEvent", kSourceActionEventFields);
}  // namespace statistics::feature_usage

// The gaming mode's statistics details and its stored hold-back times.
namespace device_modes {
constinit const oru::SerFieldDescriptor kGamingModeActivatedDetailsFields[] = {
    oru::SerField(oru::ser_type::kString8, "trigger", 0, ORU_SER_OFFSET_SIZE(GamingModeActivatedDetails, trigger)),
    oru::SerField(oru::ser_type::kString8, "categoryId", 0,
                  ORU_SER_OFFSET_SIZE(GamingModeActivatedDetails, categoryId)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(GamingModeActivatedDetails, "GamingModeActivatedDetails", kGamingModeActivatedDetailsFields);

// Carries duration where the activation record has trigger; categoryId keeps the same name and
// type in both.
constinit const oru::SerFieldDescriptor kGamingModeDeactivatedDetailsFields[] = {
    oru::SerField(oru::ser_type::kUInt64, "duration", 0, ORU_SER_OFFSET_SIZE(GamingModeDeactivatedDetails, duration)),
    oru::SerField(oru::ser_type::kString8, "categoryId", 0,
                  ORU_SER_OFFSET_SIZE(GamingModeDeactivatedDetails, categoryId)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(GamingModeDeactivatedDetails, "GamingModeDeactivatedDetails",
                       kGamingModeDeactivatedDetailsFields);

// The kArray flag over kUInt8 makes profile a run of bytes and not a single small number.
constinit const oru::SerFieldDescriptor kGamingModeLastTaskRunFields[] = {
    oru::SerField(oru::ser_type::kUInt8, "profile", oru::ser_flags::kArray,
                  ORU_SER_OFFSET_SIZE(GamingModeLastTaskRun, profile)),
    oru::SerField(oru::ser_type::kUInt64, "timestamp", 0, ORU_SER_OFFSET_SIZE(GamingModeLastTaskRun, timestamp)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(GamingModeLastTaskRun, "GamingModeLastTaskRun", kGamingModeLastTaskRunFields);

// The log is one vector of GamingModeLastTaskRun. The serid names the element's descriptor and the
// helper is instantiated for the element's C++ type; the two have to change together, or the
// vector would be handled as one of other elements.
constinit const oru::SerFieldDescriptor kGamingModeLastTaskRunLogFields[] = {
    oru::SerVectorField(oru::serids::kGamingModeLastTaskRun, "value", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(GamingModeLastTaskRunLog, value),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<GamingModeLastTaskRun>>::kHelper),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(GamingModeLastTaskRunLog, "GamingModeLastTaskRunLog", kGamingModeLastTaskRunLogFields);

// The busy-user decider's statistics and busy-period records.
template <class T>
constexpr const oru::SerVectorHelper* VectorOf() {
  // The address of a static helper is a constant expression, so the call can stand in a constinit
  // table. T is not checked against the serid passed beside it; both must name the same element
  // structure.
  return &oru::SerVectorHelperImpl<oru::types::vector_t<T>>::kHelper;
}

// Both texts are 16-bit strings, whereas the reasons and category ids of the other tables are
// 8-bit ones.
constinit const oru::SerFieldDescriptor kBusyUserForegroundApplicationFields[] = {
    oru::SerField(oru::ser_type::kString16, "name", 0, ORU_SER_OFFSET_SIZE(BusyUserForegroundApplication, name)),
    oru::SerField(oru::ser_type::kString16, "description", 0,
                  ORU_SER_OFFSET_SIZE(BusyUserForegroundApplication, description)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BusyUserForegroundApplication, "BusyUserForegroundApplication",
                       kBusyUserForegroundApplicationFields);

// The kStruct flag embeds foregroundApp as a structure, named by its serid; its fields are those
// of the table above.
constinit const oru::SerFieldDescriptor kBusyUserDetectedActivityFields[] = {
    oru::SerField(oru::ser_type::kUInt8, "type", 0, ORU_SER_OFFSET_SIZE(BusyUserDetectedActivity, type)),
    oru::SerField(oru::serids::kBusyUserForegroundApplication, "foregroundApp", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(BusyUserDetectedActivity, foregroundApp)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BusyUserDetectedActivity, "BusyUserDetectedActivity", kBusyUserDetectedActivityFields);

// This record nests two levels deep: the elements of userActivities carry a foregroundApp of their
// own, beside the one that belongs to the notification record itself.
constinit const oru::SerFieldDescriptor kBusyUserNotificationStatisticsFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "notificationId", 0,
                  ORU_SER_OFFSET_SIZE(BusyUserNotificationStatistics, notificationId)),
    oru::SerField(oru::ser_type::kUInt8, "notificationType", 0,
                  ORU_SER_OFFSET_SIZE(BusyUserNotificationStatistics, notificationType)),
    oru::SerVectorField(oru::serids::kBusyUserDetectedActivity, "userActivities", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(BusyUserNotificationStatistics, userActivities),
                        VectorOf<BusyUserDetectedActivity>()),
    oru::SerField(oru::serids::kBusyUserForegroundApplication, "foregroundApp", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(BusyUserNotificationStatistics, foregroundApp)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BusyUserNotificationStatistics, "BusyUserNotificationStatistics",
                       kBusyUserNotificationStatisticsFields);

constinit const oru::SerFieldDescriptor kBusyPeriodStartedDetailsFields[] = {
    oru::SerField(oru::ser_type::kString8, "reason", 0, ORU_SER_OFFSET_SIZE(BusyPeriodStartedDetails, reason)),
    oru::SerField(oru::ser_type::kString8, "categoryId", 0, ORU_SER_OFFSET_SIZE(BusyPeriodStartedDetails, categoryId)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BusyPeriodStartedDetails, "BusyPeriodStartedDetails", kBusyPeriodStartedDetailsFields);

constinit const oru::SerFieldDescriptor kBusyPeriodActivityDetailsFields[] = {
    oru::SerField(oru::ser_type::kString8, "reason", 0, ORU_SER_OFFSET_SIZE(BusyPeriodActivityDetails, reason)),
    oru::SerField(oru::ser_type::kString8, "categoryId", 0,
                  ORU_SER_OFFSET_SIZE(BusyPeriodActivityDetails, categoryId)),
    oru::SerField(oru::ser_type::kUInt64, "duration", 0, ORU_SER_OFFSET_SIZE(BusyPeriodActivityDetails, duration)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BusyPeriodActivityDetails, "BusyPeriodActivityDetails", kBusyPeriodActivityDetailsFields);

// The element type of the decisions vector in BusyPeriodEndedDetails. Kind and decision travel as
// text, not as numbers.
constinit const oru::SerFieldDescriptor kBusyPeriodDecisionDetailsFields[] = {
    oru::SerField(oru::ser_type::kString8, "id", 0, ORU_SER_OFFSET_SIZE(BusyPeriodDecisionDetails, id)),
    oru::SerField(oru::ser_type::kString8, "kind", 0, ORU_SER_OFFSET_SIZE(BusyPeriodDecisionDetails, kind)),
    oru::SerField(oru::ser_type::kString8, "decision", 0, ORU_SER_OFFSET_SIZE(BusyPeriodDecisionDetails, decision)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BusyPeriodDecisionDetails, "BusyPeriodDecisionDetails", kBusyPeriodDecisionDetailsFields);

// The published name notDisplayed is filled from the member postponedOrDropped, the one field in
// these tables whose name and member differ. The two vectors take the element serid from the
// traits of the same type that VectorOf gets, so serid and helper are easy to keep in step.
constinit const oru::SerFieldDescriptor kBusyPeriodEndedDetailsFields[] = {
    oru::SerField(oru::ser_type::kUInt64, "duration", 0, ORU_SER_OFFSET_SIZE(BusyPeriodEndedDetails, duration)),
    oru::SerField(oru::ser_type::kString8, "categoryId", 0, ORU_SER_OFFSET_SIZE(BusyPeriodEndedDetails, categoryId)),
    oru::SerField(oru::ser_type::kUInt32, "notDisplayed", 0,
                  ORU_SER_OFFSET_SIZE(BusyPeriodEndedDetails, postponedOrDropped)),
    oru::SerField(oru::ser_type::kUInt32, "displayed", 0, ORU_SER_OFFSET_SIZE(BusyPeriodEndedDetails, displayed)),
    oru::SerVectorField(BusyPeriodActivityDetails_SerObjTraits::eIID, "activities", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(BusyPeriodEndedDetails, activities), VectorOf<BusyPeriodActivityDetails>()),
    oru::SerVectorField(BusyPeriodDecisionDetails_SerObjTraits::eIID, "decisions", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(BusyPeriodEndedDetails, decisions), VectorOf<BusyPeriodDecisionDetails>()),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BusyPeriodEndedDetails, "BusyPeriodEndedDetails", kBusyPeriodEndedDetailsFields);
}  // namespace device_modes

namespace oru_host {

namespace {
// What GetMetaInfo gives for a serid that is neither published nor an alias of a published one.
constexpr oru::result_t kMetaInfoNotFound = oru::MakeResult(0x80000076);

// Lookup ids the host knows for structures of the module: the in-product
// message statistics records.
struct Alias {
  // The id a caller asks with.
  oru::types::serid_t lookup;
  // The id the descriptor is published under.
  oru::types::serid_t serid;
};
// For example, a request for 0xDDF88713 is answered with the descriptor published as 0x25BEE0F2,
// whose own serid field still reads 0x25BEE0F2.
constexpr Alias kAliases[] = {{0xDDF88713, 0x25BEE0F2}, {0xED85A311, 0x8E455910}, {0x9D0C27A1, 0xD6588747}};
}  // namespace

// The constructor and destructor are private, so this is the way to make a provider, and the
// caller gets it already held by a smart pointer.
oru::objptr_t<MetaInfoProvider> MetaInfoProvider::Create(const oru::SerDescriptorPublication* first) {
  return oru::objptr_t<MetaInfoProvider>(new MetaInfoProvider(first));
}

// Fills the map in two passes, publications first and aliases second; the second pass looks its
// targets up in the result of the first.
MetaInfoProvider::MetaInfoProvider(const oru::SerDescriptorPublication* first) {
  for (const oru::SerDescriptorPublication* p = first; p != nullptr; p = p->next()) {
    const oru::SerObjDescriptor* d = p->descriptor();
    // Entries without a descriptor or with serid 0 are left out, so a lookup of 0 is answered as
    // not found. try_emplace keeps an entry that is already there, which is what lets the earlier
    // of two publications with one serid win; plain assignment would turn that round.
    if (d != nullptr && d->serid != 0) m_descriptors.try_emplace(d->serid, d);
  }
  // An alias whose target is not published adds nothing, and its lookup id then fails like an
  // unknown one.
  for (const Alias& alias : kAliases) {
    const auto it = m_descriptors.find(alias.serid);
    // try_emplace again: if a structure is itself published under the lookup id, that descriptor
    // stays and the alias gives way.
    if (it != m_descriptors.end()) m_descriptors.try_emplace(alias.lookup, it->second);
  }
}

// Gives out the stored pointer without passing on ownership; the caller must not free the
// descriptor.
oru::result_t MetaInfoProvider::GetMetaInfo(oru::types::serid_t serid, const oru::SerObjDescriptor** descriptor) {
  if (descriptor == nullptr) return oru::eInvalidArgument;
  // find leaves the map as it is, where operator[] would insert an entry for an unknown serid and
  // so break concurrent lookups.
  const auto it = m_descriptors.find(serid);
  // The out pointer is set to null here, so a caller that overlooks the result code does not go on
  // with a stale descriptor.
  if (it == m_descriptors.end()) {
    *descriptor = nullptr;
    return kMetaInfoNotFound;
  }
  *descriptor = it->second;
  return oru::sOk;
}

}  // namespace oru_host
