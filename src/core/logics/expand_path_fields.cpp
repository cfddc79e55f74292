#include "core/logics/expand_path_fields.h"

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/belvok_root_services.h"
#include "runtime/basic_string.h"
#include "runtime/belvok_buffers.h"
#include "runtime/belvok_root.h"
#include "runtime/ser_descriptor.h"

namespace bl_lib {

namespace {

bool Expanded(belvok::ObjectRef* root, cStringObj& text) noexcept {
  return oru::Succeeded(belvok::ExpandVariablesIn(root, text));
}

void ExpandString16(belvok::ObjectRef* root, oru::string16_t& field) {
  cStringObj text;
  const auto bytes = static_cast<uint32_t>(field.size() * sizeof(char16_t));
  if (!field.empty() && oru::Failed(text.assign_encoded(field.c_str(), belvok::kCodePageUtf16, bytes))) return;
  if (!Expanded(root, text)) return;
  field = text.data == nullptr ? oru::string16_t() : oru::string16_t(text.data, text.length);
}

void ExpandString8(belvok::ObjectRef* root, oru::string8_t& field) {
  cStringObj text;
  const auto bytes = static_cast<uint32_t>(field.size());
  if (!field.empty() && oru::Failed(text.assign_encoded(field.c_str(), belvok::kCodePageMinus14, bytes))) return;
  if (!Expanded(root, text)) return;
  if (text.length == 0) {
    field = oru::string8_t();
    return;
  }
  cCharBuff<256> converted;
  if (oru::Failed(converted.ConvertFrom(text, belvok::kCodePageMinus14)) || converted.used == 0) return;
  // The converted size counts the terminating zero.
  field = oru::string8_t(converted.ptr(), converted.used - 1);
}

void Walk(belvok::ObjectRef* root, char* structure, uint32_t serid, uint32_t depth) {
  const oru::SerFieldDescriptor* records = nullptr;
  auto get_records = belvok::SystemOperation<belvok::GetFieldRecordsOp>(root, belvok::kOpGetFieldRecords);
  if (oru::Failed(get_records(belvok::SystemOf(root), serid, &records)) || records == nullptr) return;

  for (const oru::SerFieldDescriptor* record = records; !record->is_end(); ++record) {
    if ((record->flags & kFieldFlagSkip) != 0) continue;
    // A vector or array is no single value of its type.
    if ((record->flags & (kFieldFlagVector | kFieldFlagArray)) != 0) continue;
    char* field = structure + record->offset;
    if ((record->flags & kFieldFlagPointer) != 0) {
      field = *reinterpret_cast<char**>(field);
      if (field == nullptr) continue;
    }
    if (record->type >= kFieldTypeFirstStructure) {
      if (depth + 1 < kMaxPathFieldDepth) Walk(root, field, record->type, depth + 1);
      continue;
    }
    // A basic field without the path flag is only passed over: later path
    // fields of the structure are still expanded.
    if ((record->flags & kFieldFlagPath) == 0) continue;
    switch (record->type) {
      case kFieldTypeBelvokString:
        Expanded(root, *reinterpret_cast<cStringObj*>(field));
        break;
      case kFieldTypeString16:
        ExpandString16(root, *reinterpret_cast<oru::string16_t*>(field));
        break;
      case kFieldTypeString8:
        ExpandString8(root, *reinterpret_cast<oru::string8_t*>(field));
        break;
      default:
        break;
    }
  }
}

}  // namespace

void ExpandPathFields(belvok::ObjectRef* root, void* structure, uint32_t serid) noexcept {
  if (root == nullptr || structure == nullptr) return;
  try {
    Walk(root, static_cast<char*>(structure), serid, 0);
  } catch (...) {
    // Out of memory while converting a text: the fields done so far stay.
  }
}

void ExpandPathFieldsInSettings::OnTaskSettingsChanged(const char*, cSerializable* settings, uint32_t, uint32_t kind,
                                                       uint32_t) {
  if (kind != kExpandedSettingsKind || settings == nullptr) return;
  ExpandPathFields(bv_oru::GetBelvokRoot(), settings, settings->GetSerId());
}

constinit const LogicRegistration kExpandPathFieldsRegistration =
    product_platform::DeclareLogic<ExpandPathFieldsInSettings,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kExpandPathFieldsClassId});

}  // namespace bl_lib
