/*
 * Describes the statistics records to the serializer: field tables give each member's wire type,
 * name, offset and size, and publishing ties a table to its struct. Nested structs are reached
 * through type records, so the file builds from the leaves up: inner tables and their publication
 * first, then the type records, then the product records that point to them. The tables are
 * constinit, so they are ready before any dynamic initialiser runs. A changed member type must be
 * matched by the ser_type in its table, as the two are written separately.
 */
#include "statistics/public/statistics_records.h"

namespace statistics {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerTypedField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

// Shared by the machine_id fields of both CommonInfo tables. The helper is typed for
// vector_t<uint8_t>, so a change of that member's container or element type has to be made here
// too.
constexpr const oru::SerVectorHelper* kBytesHelper = &oru::SerVectorHelperImpl<oru::types::vector_t<uint8_t>>::kHelper;

// DateTime is a struct around a single kDateTime value. A field of this struct type therefore
// needs a type record, while a bare kDateTime member is described with plain SerField.
constinit const oru::SerFieldDescriptor kDateTimeFields[] = {
    SerField(ser_type::kDateTime, "value", 0, ORU_SER_OFFSET_SIZE(DateTime, value)), SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(DateTime, "DateTime", kDateTimeFields);

namespace {

// Static storage is needed: the install_date entry below keeps this object's address in a
// constant-initialised table.
constinit const oru::SerFieldDescriptor kDateTimeForm = oru::SerStructTypeRecord<DateTime>();

// The CommonInfo of the outer namespace, with seven fields. install_date goes through the DateTime
// type record, and machine_id is a byte vector, so it takes a helper besides its offset and size.
constinit const oru::SerFieldDescriptor kCommonInfoFields[] = {
    SerField(ser_type::kString8, "os_version", 0, ORU_SER_OFFSET_SIZE(CommonInfo, os_version)),
    SerField(ser_type::kString8, "os_sp", 0, ORU_SER_OFFSET_SIZE(CommonInfo, os_sp)),
    SerField(ser_type::kString8, "product_localization", 0, ORU_SER_OFFSET_SIZE(CommonInfo, product_localization)),
    SerTypedField(oru::serids::kDateTime, "install_date", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(CommonInfo, install_date), &kDateTimeForm),
    SerField(ser_type::kBool, "interactive_mode", 0, ORU_SER_OFFSET_SIZE(CommonInfo, interactive_mode)),
    SerVectorField(ser_type::kUInt8, "machine_id", ser_flags::kVector, ORU_SER_OFFSET_SIZE(CommonInfo, machine_id),
                   kBytesHelper),
    SerField(ser_type::kUInt32, "session_id", 0, ORU_SER_OFFSET_SIZE(CommonInfo, session_id)),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(CommonInfo, "CommonInfo", kCommonInfoFields);

namespace error_watch {

namespace {

// Hides the outer table of the same name inside error_watch. This form has five fields: it has no
// install_date, interactive_mode or session_id, and adds date_time as a bare kDateTime value, not
// as the DateTime struct. Editing one table does not change the other.
constinit const oru::SerFieldDescriptor kCommonInfoFields[] = {
    SerField(ser_type::kString8, "os_version", 0, ORU_SER_OFFSET_SIZE(CommonInfo, os_version)),
    SerField(ser_type::kString8, "os_sp", 0, ORU_SER_OFFSET_SIZE(CommonInfo, os_sp)),
    SerField(ser_type::kString8, "product_localization", 0, ORU_SER_OFFSET_SIZE(CommonInfo, product_localization)),
    SerVectorField(ser_type::kUInt8, "machine_id", ser_flags::kVector, ORU_SER_OFFSET_SIZE(CommonInfo, machine_id),
                   kBytesHelper),
    SerField(ser_type::kDateTime, "date_time", 0, ORU_SER_OFFSET_SIZE(CommonInfo, date_time)),
    SerEndField()};

// Only the end marker, for structs that publish no fields. The array cannot simply be left empty,
// since C++ has no zero-length arrays.
constinit const oru::SerFieldDescriptor kNoFields[] = {SerEndField()};

// Both members are vectors of structs, so each entry names the element's id and a helper for that
// exact vector type. The elements publish no fields of their own.
constinit const oru::SerFieldDescriptor kHttpsErrorFields[] = {
    SerVectorField(oru::serids::kCertVerificationError, "certVerificationErrors", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(HttpsError, certVerificationErrors),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<CertVerificationError>>::kHelper),
    SerVectorField(oru::serids::kCertRevocationCheckError, "certRevocationCheckErrors", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(HttpsError, certRevocationCheckErrors),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<CertRevocationCheckError>>::kHelper),
    SerEndField()};

// The two times are kDateTime values, while update_date_local is carried as text. They are
// separate fields, and nothing here derives one from another.
constinit const oru::SerFieldDescriptor kDumpInfoFields[] = {
    SerField(ser_type::kUInt32, "dump_type", 0, ORU_SER_OFFSET_SIZE(DumpInfo, dump_type)),
    SerField(ser_type::kString16, "root_index_file_name", 0, ORU_SER_OFFSET_SIZE(DumpInfo, root_index_file_name)),
    SerField(ser_type::kString16, "update_date_local", 0, ORU_SER_OFFSET_SIZE(DumpInfo, update_date_local)),
    SerField(ser_type::kString16, "fault_process_name", 0, ORU_SER_OFFSET_SIZE(DumpInfo, fault_process_name)),
    SerField(ser_type::kString16, "fault_module_name", 0, ORU_SER_OFFSET_SIZE(DumpInfo, fault_module_name)),
    SerField(ser_type::kDateTime, "last_update_time", 0, ORU_SER_OFFSET_SIZE(DumpInfo, last_update_time)),
    SerField(ser_type::kDateTime, "dump_create_time", 0, ORU_SER_OFFSET_SIZE(DumpInfo, dump_create_time)),
    SerEndField()};

// Unlike the error and dump records, this one is not wrapped in a product record in this file, so
// it carries neither a version nor a common_info.
constinit const oru::SerFieldDescriptor kUserUrlChangeFields[] = {
    SerField(ser_type::kString16, "url", 0, ORU_SER_OFFSET_SIZE(UserUrlChange, url)),
    SerField(ser_type::kUInt32, "editAction", 0, ORU_SER_OFFSET_SIZE(UserUrlChange, editAction)),
    SerField(ser_type::kUInt32, "urlAction", 0, ORU_SER_OFFSET_SIZE(UserUrlChange, urlAction)),
    SerField(ser_type::kBool, "inBases", 0, ORU_SER_OFFSET_SIZE(UserUrlChange, inBases)),
    SerField(ser_type::kUInt8, "changeInitiator", 0, ORU_SER_OFFSET_SIZE(UserUrlChange, changeInitiator)),
    SerField(ser_type::kBool, "isPersistentChange", 0, ORU_SER_OFFSET_SIZE(UserUrlChange, isPersistentChange)),
    SerField(ser_type::kString16, "referer", 0, ORU_SER_OFFSET_SIZE(UserUrlChange, referer)),
    SerEndField()};

}  // namespace

// Published under the same string as the outer CommonInfo, so the name alone does not tell the two
// apart. The product records below refer to this one by the id serids::updates::kCommonInfo.
ORU_PUBLISH_SER_OBJECT(CommonInfo, "CommonInfo", kCommonInfoFields);
ORU_PUBLISH_SER_OBJECT(CertVerificationError, "CertVerificationError", kNoFields);
ORU_PUBLISH_SER_OBJECT(CertRevocationCheckError, "CertRevocationCheckError", kNoFields);
ORU_PUBLISH_SER_OBJECT(HttpsError, "HttpsError", kHttpsErrorFields);
ORU_PUBLISH_SER_OBJECT(DumpInfo, "DumpInfo", kDumpInfoFields);
ORU_PUBLISH_SER_OBJECT(UserUrlChange, "UserUrlChange", kUserUrlChangeFields);

namespace {

// One type record for each struct nested in a product record. kCommonInfoForm serves both product
// tables, so a change to the error_watch CommonInfo fields shows in error and dump records alike.
constinit const oru::SerFieldDescriptor kCommonInfoForm = oru::SerStructTypeRecord<CommonInfo>();
constinit const oru::SerFieldDescriptor kErrorInfoForm = oru::SerStructTypeRecord<updates::ErrorInfo>();
constinit const oru::SerFieldDescriptor kHttpsErrorForm = oru::SerStructTypeRecord<HttpsError>();
constinit const oru::SerFieldDescriptor kDumpInfoForm = oru::SerStructTypeRecord<DumpInfo>();

// An error record nests three structs after its 16-bit version. For example, https_error leads
// through kHttpsErrorForm to HttpsError, whose table then describes the two certificate error
// vectors.
constinit const oru::SerFieldDescriptor kProductErrorInfoFields[] = {
    SerField(ser_type::kUInt16, "version", 0, ORU_SER_OFFSET_SIZE(ProductErrorInfo, version)),
    SerTypedField(oru::serids::updates::kCommonInfo, "common_info", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(ProductErrorInfo, common_info), &kCommonInfoForm),
    SerTypedField(oru::serids::kErrorInfo, "error_info", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(ProductErrorInfo, error_info), &kErrorInfoForm),
    SerTypedField(oru::serids::kHttpsError, "https_error", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(ProductErrorInfo, https_error), &kHttpsErrorForm),
    SerEndField()};

// Starts with the same version and common_info entries as the error record and differs in the
// payload, a single dump_info. Each version is a member of its own struct, so the two can be
// numbered independently.
constinit const oru::SerFieldDescriptor kProductDumpInfoFields[] = {
    SerField(ser_type::kUInt16, "version", 0, ORU_SER_OFFSET_SIZE(ProductDumpInfo, version)),
    SerTypedField(oru::serids::updates::kCommonInfo, "common_info", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(ProductDumpInfo, common_info), &kCommonInfoForm),
    SerTypedField(oru::serids::kDumpInfo, "dump_info", ser_flags::kStructThroughTypeRecord,
                  ORU_SER_OFFSET_SIZE(ProductDumpInfo, dump_info), &kDumpInfoForm),
    SerEndField()};

}  // namespace

// Published last, since these tables rest on the type records above, and those on the structs
// published before them.
ORU_PUBLISH_SER_OBJECT(ProductErrorInfo, "ProductErrorInfo", kProductErrorInfoFields);
ORU_PUBLISH_SER_OBJECT(ProductDumpInfo, "ProductDumpInfo", kProductDumpInfoFields);

}  // namespace error_watch
}  // namespace statistics
