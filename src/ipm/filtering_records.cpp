#include "ipm/public/filtering_records.h"

namespace ipm {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerTypedField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

}  // namespace

// Each descriptor lists its fields in the order the host reads them, which
// is not always their order in memory.
constinit const oru::SerFieldDescriptor kApplicationVersionFields[] = {
    SerField(ser_type::kUInt32, "Build", 0, ORU_SER_OFFSET_SIZE(ApplicationVersion, Build)),
    SerField(ser_type::kUInt32, "Compilation", 0, ORU_SER_OFFSET_SIZE(ApplicationVersion, Compilation)),
    SerField(ser_type::kUInt32, "Major", 0, ORU_SER_OFFSET_SIZE(ApplicationVersion, Major)),
    SerField(ser_type::kUInt32, "Minor", 0, ORU_SER_OFFSET_SIZE(ApplicationVersion, Minor)),
    SerField(ser_type::kString8, "Patch", 0, ORU_SER_OFFSET_SIZE(ApplicationVersion, Patch)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(ApplicationVersion, "ApplicationVersion", kApplicationVersionFields);

constinit const oru::SerFieldDescriptor kVersionFields[] = {
    SerField(ser_type::kUInt32, "Major", 0, ORU_SER_OFFSET_SIZE(Version, Major)),
    SerField(ser_type::kUInt32, "Minor", 0, ORU_SER_OFFSET_SIZE(Version, Minor)),
    SerField(ser_type::kUInt32, "Build", 0, ORU_SER_OFFSET_SIZE(Version, Build)),
    SerField(ser_type::kUInt32, "Compilation", 0, ORU_SER_OFFSET_SIZE(Version, Compilation)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Version, "Version", kVersionFields);

constinit const oru::SerFieldDescriptor kOsVersionFields[] = {
    SerField(ser_type::kUInt32, "Build", 0, ORU_SER_OFFSET_SIZE(OsVersion, Build)),
    SerField(ser_type::kUInt32, "Compilation", 0, ORU_SER_OFFSET_SIZE(OsVersion, Compilation)),
    SerField(ser_type::kUInt32, "Major", 0, ORU_SER_OFFSET_SIZE(OsVersion, Major)),
    SerField(ser_type::kUInt32, "Minor", 0, ORU_SER_OFFSET_SIZE(OsVersion, Minor)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(OsVersion, "OsVersion", kOsVersionFields);

constinit const oru::SerFieldDescriptor kAgreementFactFields[] = {
    SerField(ser_type::kString8, "T", 0, ORU_SER_OFFSET_SIZE(AgreementFact, T)),
    SerField(ser_type::kString8, "V", 0, ORU_SER_OFFSET_SIZE(AgreementFact, V)),
    SerField(ser_type::kBool, "A", 0, ORU_SER_OFFSET_SIZE(AgreementFact, A)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(AgreementFact, "AgreementFact", kAgreementFactFields);

namespace {

constinit const oru::SerFieldDescriptor kVersionForm = oru::SerStructTypeRecord<Version>();
constinit const oru::SerFieldDescriptor kOsVersionForm = oru::SerStructTypeRecord<OsVersion>();

}  // namespace

constinit const oru::SerFieldDescriptor kBrowserInfoFields[] = {
    SerField(ser_type::kString8, "Type", 0, ORU_SER_OFFSET_SIZE(BrowserInfo, Type)),
    SerTypedField(0xC88CCA80, "Version", ser_flags::kStructThroughTypeRecord, ORU_SER_OFFSET_SIZE(BrowserInfo, Version),
                  &kVersionForm),
    SerField(ser_type::kUInt32, "Compatibility", 0, ORU_SER_OFFSET_SIZE(BrowserInfo, Compatibility)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(BrowserInfo, "BrowserInfo", kBrowserInfoFields);

constinit const oru::SerFieldDescriptor kOsFields[] = {
    SerField(ser_type::kUInt32, "Platform", 0, ORU_SER_OFFSET_SIZE(Os, Platform)),
    SerField(ser_type::kUInt32, "PlatformBits", 0, ORU_SER_OFFSET_SIZE(Os, PlatformBits)),
    SerTypedField(0x7CFF2EA4, "Version", ser_flags::kStructThroughTypeRecord, ORU_SER_OFFSET_SIZE(Os, Version),
                  &kOsVersionForm),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Os, "Os", kOsFields);

constinit const oru::SerFieldDescriptor kAgreementsFields[] = {
    SerVectorField(0xB15ACD43, "agreements", ser_flags::kStructVector, ORU_SER_OFFSET_SIZE(Agreements, agreements),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<AgreementFact>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Agreements, "Agreements", kAgreementsFields);

}  // namespace ipm
