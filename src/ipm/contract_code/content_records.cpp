#include "ipm/public/content_records.h"

namespace ipm {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

#define IPM_COMMON_FIELDS(Type)                                                              \
  SerField(ser_type::kString8, kContentIdField, 0, ORU_SER_OFFSET_SIZE(Type, contentId)),   \
      SerField(ser_type::kBool, kDisabledForShowField, 0, ORU_SER_OFFSET_SIZE(Type, isDisabledForShow))

}  // namespace

constinit const oru::SerFieldDescriptor kNewsItemFields[] = {
    IPM_COMMON_FIELDS(NewsItem),
    SerField(ser_type::kUInt32, "severity", 0, ORU_SER_OFFSET_SIZE(NewsItem, severity)),
    SerField(ser_type::kString16, "text1", 0, ORU_SER_OFFSET_SIZE(NewsItem, text1)),
    SerField(ser_type::kString16, "text2", 0, ORU_SER_OFFSET_SIZE(NewsItem, text2)),
    SerField(ser_type::kString16, "text3", 0, ORU_SER_OFFSET_SIZE(NewsItem, text3)),
    SerField(ser_type::kString8, "narrowText", 0, ORU_SER_OFFSET_SIZE(NewsItem, narrowText)),
    SerField(ser_type::kBool, "autoOpen", 0, ORU_SER_OFFSET_SIZE(NewsItem, autoOpen)),
    SerField(ser_type::kBool, "ignoreUserSettings", 0, ORU_SER_OFFSET_SIZE(NewsItem, ignoreUserSettings)),
    SerField(ser_type::kUInt32, "repeatPeriod", 0, ORU_SER_OFFSET_SIZE(NewsItem, repeatPeriod)),
    SerField(ser_type::kUInt32, "repeatCount", 0, ORU_SER_OFFSET_SIZE(NewsItem, repeatCount)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(NewsItem, "ipm::NewsItem", kNewsItemFields);

constinit const oru::SerFieldDescriptor kSecurityNewsFields[] = {
    IPM_COMMON_FIELDS(SecurityNews),
    SerField(ser_type::kString16, "text1", 0, ORU_SER_OFFSET_SIZE(SecurityNews, text1)),
    SerField(ser_type::kString16, "text2", 0, ORU_SER_OFFSET_SIZE(SecurityNews, text2)),
    SerField(ser_type::kString16, "text3", 0, ORU_SER_OFFSET_SIZE(SecurityNews, text3)),
    SerField(ser_type::kString16, "text4", 0, ORU_SER_OFFSET_SIZE(SecurityNews, text4)),
    SerField(ser_type::kUInt32, "severity", 0, ORU_SER_OFFSET_SIZE(SecurityNews, severity)),
    SerField(ser_type::kBool, "isRead", 0, ORU_SER_OFFSET_SIZE(SecurityNews, isRead)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(SecurityNews, "ipm::SecurityNews", kSecurityNewsFields);

constinit const oru::SerFieldDescriptor kNewsContainerFields[] = {
    IPM_COMMON_FIELDS(NewsContainer),
    SerVectorField(serids::kNewsItem, "items", ser_flags::kStructVector, ORU_SER_OFFSET_SIZE(NewsContainer, items),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<NewsItem>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(NewsContainer, "ipm::NewsContainer", kNewsContainerFields);

constinit const oru::SerFieldDescriptor kMigrationSettingsFields[] = {
    IPM_COMMON_FIELDS(MigrationSettings),
    SerField(ser_type::kString8, "advertizeProductType", 0,
             ORU_SER_OFFSET_SIZE(MigrationSettings, advertizeProductType)),
    SerField(ser_type::kBool, "isDelaySet", 0, ORU_SER_OFFSET_SIZE(MigrationSettings, isDelaySet)),
    SerField(ser_type::kUInt32, "wobAutomaticMigrationDelayInSec", 0,
             ORU_SER_OFFSET_SIZE(MigrationSettings, wobAutomaticMigrationDelayInSec)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(MigrationSettings, "ipm::MigrationSettings", kMigrationSettingsFields);

constinit const oru::SerFieldDescriptor kEAB9A3E3ContentFields[] = {IPM_COMMON_FIELDS(EAB9A3E3Content),
                                                                   SerEndField()};
ORU_PUBLISH_SER_OBJECT(EAB9A3E3Content, "ipm::EAB9A3E3Content", kEAB9A3E3ContentFields);

constinit const oru::SerFieldDescriptor kEAB9A3E3ContainerFields[] = {IPM_COMMON_FIELDS(EAB9A3E3Container),
                                                                     SerEndField()};
ORU_PUBLISH_SER_OBJECT(EAB9A3E3Container, "ipm::EAB9A3E3Container", kEAB9A3E3ContainerFields);

constinit const oru::SerFieldDescriptor kVerCheckFields[] = {
    IPM_COMMON_FIELDS(VerCheck),
    SerField(ser_type::kString16, "newVersion", 0, ORU_SER_OFFSET_SIZE(VerCheck, newVersion)),
    SerField(ser_type::kString16, "distributiveUrl", 0, ORU_SER_OFFSET_SIZE(VerCheck, distributiveUrl)),
    SerField(ser_type::kUInt32, "loadBalance", 0, ORU_SER_OFFSET_SIZE(VerCheck, loadBalance)),
    SerField(ser_type::kUInt32, "remindInDays", 0, ORU_SER_OFFSET_SIZE(VerCheck, remindInDays)),
    SerField(ser_type::kBool, "skipEulaAcceptance", 0, ORU_SER_OFFSET_SIZE(VerCheck, skipEulaAcceptance)),
    SerField(ser_type::kBool, "usePpcsSettingsFromInstalledVersion", 0,
             ORU_SER_OFFSET_SIZE(VerCheck, usePpcsSettingsFromInstalledVersion)),
    SerField(ser_type::kUInt32, "appIdTo", 0, ORU_SER_OFFSET_SIZE(VerCheck, appIdTo)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(VerCheck, "ipm::VerCheck", kVerCheckFields);

constinit const oru::SerFieldDescriptor kAppConfigSettingsFields[] = {
    IPM_COMMON_FIELDS(AppConfigSettings),
    SerVectorField(0, "settings", ser_flags::kHolder | ser_flags::kVector,
                   ORU_SER_OFFSET_SIZE(AppConfigSettings, settings),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<oru::anydescrptr_holder_t<>>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(AppConfigSettings, "ipm::AppConfigSettings", kAppConfigSettingsFields);

constinit const oru::SerFieldDescriptor kUpdatableUiSettingsFields[] = {
    SerField(ser_type::kString8, "id", 0, ORU_SER_OFFSET_SIZE(UpdatableUiSettings, id)),
    SerField(ser_type::kBool, "isDisabled", 0, ORU_SER_OFFSET_SIZE(UpdatableUiSettings, isDisabled)),
    SerField(ser_type::kString16, "url", 0, ORU_SER_OFFSET_SIZE(UpdatableUiSettings, url)),
    SerField(ser_type::kString8, "sha256", 0, ORU_SER_OFFSET_SIZE(UpdatableUiSettings, sha256)),
    SerField(ser_type::kString8, "expirationDate", 0, ORU_SER_OFFSET_SIZE(UpdatableUiSettings, expirationDate)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(UpdatableUiSettings, "UpdatableUiSettings", kUpdatableUiSettingsFields);

constinit const oru::SerFieldDescriptor kPortalSwitchFields[] = {
    IPM_COMMON_FIELDS(PortalSwitch),
    SerField(ser_type::kBool, "enable", 0, ORU_SER_OFFSET_SIZE(PortalSwitch, enable)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(PortalSwitch, "ipm::PortalSwitch", kPortalSwitchFields);

constinit const oru::SerFieldDescriptor kStaticContentEntryFields[] = {
    SerField(ser_type::kString8, "filter", 0, ORU_SER_OFFSET_SIZE(StaticContentEntry, filter)),
    SerField(0, "content", ser_flags::kHolder, ORU_SER_OFFSET_SIZE(StaticContentEntry, content)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(StaticContentEntry, "ipm::StaticContentEntry", kStaticContentEntryFields);

constinit const oru::SerFieldDescriptor kStaticContentListFields[] = {
    SerVectorField(serids::kStaticContentEntry, "entries", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(StaticContentList, entries),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<StaticContentEntry>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(StaticContentList, "ipm::StaticContentList", kStaticContentListFields);

}  // namespace ipm
