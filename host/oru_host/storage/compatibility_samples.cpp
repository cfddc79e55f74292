// The sample structures the security controller's tests read; a file of
// its own, so that a program that only offers the provider does not link the
// policy values' descriptors.
#include "oru_host/storage/compatibility_settings.h"

namespace rcn_settings_compatibility {

constinit const oru::SerFieldDescriptor kBoolPolicyValueFields[] = {
    oru::SerField(oru::ser_type::kBool, "MVBVSS_Val", 0, ORU_SER_OFFSET_SIZE(BoolPolicyValue, MVBVSS_Val)),
    oru::SerField(oru::ser_type::kBool, "MVBVSS_Mnd", 0, ORU_SER_OFFSET_SIZE(BoolPolicyValue, MVBVSS_Mnd)),
    oru::SerField(oru::ser_type::kBool, "MVBVSS_ValLck", 0, ORU_SER_OFFSET_SIZE(BoolPolicyValue, MVBVSS_ValLck)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BoolPolicyValue, "PolicyValue<bool>", kBoolPolicyValueFields);

}  // namespace rcn_settings_compatibility

namespace oru_host {
namespace {


using oru::SerField;
using oru::SerTypedField;
namespace ser_type = oru::ser_type;
namespace ser_flags = oru::ser_flags;

constexpr uint32_t kSearched = ser_flags::kTypeRecord | ser_flags::kStructByValue;
constexpr uint32_t kWrapped = ser_flags::kTypeRecord | ser_flags::kStruct;

constinit const oru::SerFieldDescriptor kEnabledPartType = oru::SerStructTypeRecord<EnabledPart>(kSearched);
constinit const oru::SerFieldDescriptor kNestedEnabledType = oru::SerStructTypeRecord<NestedEnabledSettings>(kSearched);
constinit const oru::SerFieldDescriptor kBoolPolicyValueType = oru::SerStructTypeRecord<BoolPolicyValue>(kWrapped);
constinit const oru::SerFieldDescriptor kHolderPolicyValueType =
    oru::SerStructTypeRecord<rcn_settings_compatibility::HolderPolicyValue>(kWrapped);

}  // namespace

constinit const oru::SerFieldDescriptor kPlainEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(PlainEnabledSettings, level)),
    SerField(ser_type::kBool, "enabled", 0, ORU_SER_OFFSET_SIZE(PlainEnabledSettings, enabled)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(PlainEnabledSettings, "PlainEnabledSettings", kPlainEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kEnabledPartFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(EnabledPart, level)),
    SerField(ser_type::kBool, "enabled", 0, ORU_SER_OFFSET_SIZE(EnabledPart, enabled)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(EnabledPart, "EnabledPart", kEnabledPartFields);

constinit const oru::SerFieldDescriptor kNestedEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(NestedEnabledSettings, level)),
    SerTypedField(EnabledPart_SerObjTraits::eIID, "part", kSearched, ORU_SER_OFFSET_SIZE(NestedEnabledSettings, part),
                  &kEnabledPartType),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(NestedEnabledSettings, "NestedEnabledSettings", kNestedEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kOuterEnabledSettingsFields[] = {
    SerTypedField(EnabledPart_SerObjTraits::eIID, "part", kSearched, ORU_SER_OFFSET_SIZE(OuterEnabledSettings, part),
                  &kEnabledPartType),
    SerField(ser_type::kBool, "enabled", 0, ORU_SER_OFFSET_SIZE(OuterEnabledSettings, enabled)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(OuterEnabledSettings, "OuterEnabledSettings", kOuterEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kDeepEnabledSettingsFields[] = {
    SerTypedField(NestedEnabledSettings_SerObjTraits::eIID, "inner", kSearched,
                  ORU_SER_OFFSET_SIZE(DeepEnabledSettings, inner), &kNestedEnabledType),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(DeepEnabledSettings, "DeepEnabledSettings", kDeepEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kDerivedEnabledSettingsFields[] = {
    SerTypedField(EnabledPart_SerObjTraits::eIID, nullptr, ser_flags::kBaseRecord,
                  ORU_SER_OFFSET_SIZE(DerivedEnabledSettings, base), &kEnabledPartType),
    SerField(ser_type::kUInt32, "extra", 0, ORU_SER_OFFSET_SIZE(DerivedEnabledSettings, extra)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(DerivedEnabledSettings, "DerivedEnabledSettings", kDerivedEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kWrappedEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(WrappedEnabledSettings, level)),
    SerTypedField(rcn_settings_compatibility::BoolPolicyValue_SerObjTraits::eIID, "enabled", kWrapped,
                  ORU_SER_OFFSET_SIZE(WrappedEnabledSettings, enabled), &kBoolPolicyValueType),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(WrappedEnabledSettings, "WrappedEnabledSettings", kWrappedEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kNumberEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "enabled", 0, ORU_SER_OFFSET_SIZE(NumberEnabledSettings, enabled)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(NumberEnabledSettings, "NumberEnabledSettings", kNumberEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kHolderWrappedSettingsFields[] = {
    SerTypedField(rcn_settings_compatibility::HolderPolicyValue_SerObjTraits::eIID, "enabled", kWrapped,
                  ORU_SER_OFFSET_SIZE(HolderWrappedSettings, enabled), &kHolderPolicyValueType),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(HolderWrappedSettings, "HolderWrappedSettings", kHolderWrappedSettingsFields);

constinit const oru::SerFieldDescriptor kNoEnabledSettingsFields[] = {
    SerField(ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(NoEnabledSettings, level)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(NoEnabledSettings, "NoEnabledSettings", kNoEnabledSettingsFields);

constinit const oru::SerFieldDescriptor kBrokenPartSettingsFields[] = {
    SerField(EnabledPart_SerObjTraits::eIID, "part", kSearched, ORU_SER_OFFSET_SIZE(BrokenPartSettings, part)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(BrokenPartSettings, "BrokenPartSettings", kBrokenPartSettingsFields);

}  // namespace oru_host
