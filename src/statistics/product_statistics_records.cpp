#include "statistics/product_statistics_records.h"

#include "statistics/public/product_statistics.h"

namespace statistics {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerTypedField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

#define BYTES_FIELD(Type, name) SerField(ser_type::kUInt8, #name, ser_flags::kArray, ORU_SER_OFFSET_SIZE(Type, name))

constinit const oru::SerFieldDescriptor kPasswordEventFields[] = {
    SerField(ser_type::kUInt8, "scenarioEvent", 0, ORU_SER_OFFSET_SIZE(PasswordEvent, scenarioEvent)), SerEndField()};

constinit const oru::SerFieldDescriptor kSafeBrowserLaunchFields[] = {
    SerField(ser_type::kBool, "isTrustedEnvironment", 0, ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, isTrustedEnvironment)),
    SerField(ser_type::kUInt32, "launchDuration", 0, ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, launchDuration)),
    SerField(ser_type::kString16, "launchedFromBrowserType", 0,
             ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, launchedFromBrowserType)),
    SerField(ser_type::kString16, "safeBrowserType", 0, ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, safeBrowserType)),
    SerField(ser_type::kUInt8, "launchType", 0, ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, launchType)),
    SerField(ser_type::kUInt32, "browserLaunchResult", 0, ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, browserLaunchResult)),
    SerField(ser_type::kUInt8, "browserProtectionResult", 0,
             ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, browserProtectionResult)),
    SerField(ser_type::kString16, "url", 0, ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, url)),
    SerField(ser_type::kString16, "referer", 0, ORU_SER_OFFSET_SIZE(SafeBrowserLaunch, referer)),
    SerEndField()};

constinit const oru::SerFieldDescriptor kCommonHeaderFields[] = {
    SerField(ser_type::kString8, "os_version", 0, ORU_SER_OFFSET_SIZE(CommonHeader, os_version)),
    SerField(ser_type::kString8, "os_sp", 0, ORU_SER_OFFSET_SIZE(CommonHeader, os_sp)), SerEndField()};

constinit const oru::SerFieldDescriptor kVerdictInfoFields[] = {
    SerField(ser_type::kUInt64, "base_rec_id", 0, ORU_SER_OFFSET_SIZE(VerdictInfo, base_rec_id)),
    SerField(ser_type::kUInt32, "base_rec_revision", 0, ORU_SER_OFFSET_SIZE(VerdictInfo, base_rec_revision)),
    SerField(ser_type::kUInt32, "base_rec_type", 0, ORU_SER_OFFSET_SIZE(VerdictInfo, base_rec_type)),
    SerField(ser_type::kDateTime, "last_base_update_time", 0, ORU_SER_OFFSET_SIZE(VerdictInfo, last_base_update_time)),
    SerEndField()};

constinit const oru::SerFieldDescriptor kUpdaterNotificationFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(UpdaterNotification, id)),
    SerField(ser_type::kUInt32, "code", 0, ORU_SER_OFFSET_SIZE(UpdaterNotification, code)),
    SerField(ser_type::kString16, "text", 0, ORU_SER_OFFSET_SIZE(UpdaterNotification, text)), SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(PasswordEvent, "PasswordEvent", kPasswordEventFields);
ORU_PUBLISH_SER_OBJECT(SafeBrowserLaunch, "SafeBrowserLaunch", kSafeBrowserLaunchFields);
ORU_PUBLISH_SER_OBJECT(CommonHeader, "CommonHeader", kCommonHeaderFields);
ORU_PUBLISH_SER_OBJECT(VerdictInfo, "verdict_info_t", kVerdictInfoFields);
ORU_PUBLISH_SER_OBJECT(UpdaterNotification, "UpdaterNotification", kUpdaterNotificationFields);

namespace {

constinit const oru::SerFieldDescriptor kHeaderForm = oru::SerStructTypeRecord<CommonHeader>();
constinit const oru::SerFieldDescriptor kVerdictForm = oru::SerStructTypeRecord<VerdictInfo>();

constinit const oru::SerFieldDescriptor kWavFields[] = {
    SerTypedField(oru::serids::kCommonHeader, "hdr", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, hdr), &kHeaderForm),
    SerField(ser_type::kUInt8, "version", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, version)),
    SerField(ser_type::kUInt8, "flags", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, flags)),
    SerField(ser_type::kString8, "verdict", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, verdict)),
    SerTypedField(oru::serids::kVerdictInfo, "verdict_info", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, verdict_info), &kVerdictForm),
    BYTES_FIELD(DnxWavDetectInfo, object_md5),
    SerField(ser_type::kUInt64, "object_size", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, object_size)),
    SerField(ser_type::kUInt8, "object_type", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, object_type)),
    SerField(ser_type::kBool, "object_is_pe", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, object_is_pe)),
    SerField(ser_type::kString16, "url", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, url)),
    SerField(ser_type::kString16, "referer", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, referer)),
    BYTES_FIELD(DnxWavDetectInfo, app_file_md5),
    SerField(ser_type::kUInt64, "app_file_size", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, app_file_size)),
    SerField(ser_type::kString16, "app_file_name", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, app_file_name)),
    BYTES_FIELD(DnxWavDetectInfo, safestream_hash),
    SerField(ser_type::kString16, "mime_file_name", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, mime_file_name)),
    SerField(ser_type::kUInt32, "host_ip", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, host_ip)),
    BYTES_FIELD(DnxWavDetectInfo, host_ipv6),
    SerField(ser_type::kUInt32, "file_type_ex", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, file_type_ex)),
    BYTES_FIELD(DnxWavDetectInfo, object_sha2),
    SerField(ser_type::kUInt8, "detect_flags", 0, ORU_SER_OFFSET_SIZE(DnxWavDetectInfo, detect_flags)),
    BYTES_FIELD(DnxWavDetectInfo, app_file_sha256),
    SerEndField()};

constinit const oru::SerFieldDescriptor kPdmFields[] = {
    SerTypedField(oru::serids::kCommonHeader, "hdr", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(DnxPdmDetectInfo, hdr), &kHeaderForm),
    SerField(ser_type::kUInt8, "version", 0, ORU_SER_OFFSET_SIZE(DnxPdmDetectInfo, version)),
    SerField(ser_type::kUInt8, "flags", 0, ORU_SER_OFFSET_SIZE(DnxPdmDetectInfo, flags)),
    SerField(ser_type::kString8, "verdict", 0, ORU_SER_OFFSET_SIZE(DnxPdmDetectInfo, verdict)),
    SerTypedField(oru::serids::kVerdictInfo, "verdict_info", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(DnxPdmDetectInfo, verdict_info), &kVerdictForm),
    BYTES_FIELD(DnxPdmDetectInfo, object_md5),
    SerField(ser_type::kUInt64, "object_size", 0, ORU_SER_OFFSET_SIZE(DnxPdmDetectInfo, object_size)),
    SerField(ser_type::kUInt8, "object_type", 0, ORU_SER_OFFSET_SIZE(DnxPdmDetectInfo, object_type)),
    SerField(ser_type::kBool, "object_is_pe", 0, ORU_SER_OFFSET_SIZE(DnxPdmDetectInfo, object_is_pe)),
    BYTES_FIELD(DnxPdmDetectInfo, object_sha2),
    SerEndField()};

#undef BYTES_FIELD

}  // namespace

ORU_PUBLISH_SER_OBJECT(DnxWavDetectInfo, "DnxWavDetectInfo", kWavFields);
ORU_PUBLISH_SER_OBJECT(DnxPdmDetectInfo, "DnxPdmDetectInfo", kPdmFields);

}  // namespace statistics
