/*
 * Lays out three records as constant tables, so that a serializer can walk their fields by name,
 * kind, offset and size. Each table closes with an end record and is tied to its struct by a
 * publish macro. ContentRead and ApplicationButton get a second layer that presents the whole
 * record as a single named field, and the accessors at the end hand out pointers to that layer.
 */
#include "common/ipm_statistics_records.h"

namespace ipm {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerTypedField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

// The kind names the element type while kVector marks the field as a sequence of them. The helper
// is instantiated for the exact type of Contents, so the two have to change together.
constinit const oru::SerFieldDescriptor kContentReadFields[] = {
    SerVectorField(ser_type::kString8, "Contents", ser_flags::kVector, ORU_SER_OFFSET_SIZE(ContentRead, Contents),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<oru::string8_t>>::kHelper),
    SerEndField()};

// Offset and size come from the struct itself; a new member stays out of the serialized form until
// it gets a row before the end record.
constinit const oru::SerFieldDescriptor kApplicationButtonFields[] = {
    SerField(ser_type::kString8, "ActionButtonId", 0, ORU_SER_OFFSET_SIZE(ApplicationButton, ActionButtonId)),
    SerField(ser_type::kString8, "Action", 0, ORU_SER_OFFSET_SIZE(ApplicationButton, Action)),
    SerField(ser_type::kString8, "ContentId", 0, ORU_SER_OFFSET_SIZE(ApplicationButton, ContentId)),
    SerEndField()};

constinit const oru::SerFieldDescriptor kLicenseNotificationFields[] = {
    SerField(ser_type::kString8, "ActionButtonId", 0, ORU_SER_OFFSET_SIZE(LicenseNotification, ActionButtonId)),
    SerField(ser_type::kString8, "Action", 0, ORU_SER_OFFSET_SIZE(LicenseNotification, Action)),
    SerField(ser_type::kString8, "RegionName", 0, ORU_SER_OFFSET_SIZE(LicenseNotification, RegionName)),
    SerField(ser_type::kString8, "ContentId", 0, ORU_SER_OFFSET_SIZE(LicenseNotification, ContentId)),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(ContentRead, "ContentRead", kContentReadFields);
ORU_PUBLISH_SER_OBJECT(ApplicationButton, "ApplicationButton", kApplicationButtonFields);
ORU_PUBLISH_SER_OBJECT(LicenseNotification, "LicenseNotification", kLicenseNotificationFields);

namespace {

// Constant data: each refers to its descriptor from before any code runs, so
// no thread ever sees it unset.
constinit const oru::SerFieldDescriptor kContentReadFieldForm = oru::SerStructTypeRecord<ContentRead>();
constinit const oru::SerFieldDescriptor kApplicationButtonFieldForm = oru::SerStructTypeRecord<ApplicationButton>();

// Offset 0 and the full record size make the field span the whole ContentRead, so the address of a
// record also serves as the address of its only field.
constinit const oru::SerFieldDescriptor kContentReadFieldList[] = {
    SerTypedField(oru::serids::kContentRead, "ContentRead", ser_flags::kStructThroughTypeRecord, 0,
                  static_cast<uint32_t>(sizeof(ContentRead)), &kContentReadFieldForm),
    SerEndField()};
constinit const oru::SerFieldDescriptor kApplicationButtonFieldList[] = {
    SerTypedField(oru::serids::kApplicationButton, "ApplicationButton", ser_flags::kStructThroughTypeRecord, 0,
                  static_cast<uint32_t>(sizeof(ApplicationButton)), &kApplicationButtonFieldForm),
    SerEndField()};

}  // namespace

const oru::SerFieldDescriptor* ContentReadFieldForm() noexcept { return &kContentReadFieldForm; }
const oru::SerFieldDescriptor* ApplicationButtonFieldForm() noexcept { return &kApplicationButtonFieldForm; }
// The array decays to a pointer to its first entry and no count goes with it, so a walker has to
// stop at the end record.
const oru::SerFieldDescriptor* ContentReadFieldList() noexcept { return kContentReadFieldList; }
const oru::SerFieldDescriptor* ApplicationButtonFieldList() noexcept { return kApplicationButtonFieldList; }

}  // namespace ipm
