// Field-by-field differences of two values of one serialisable structure of
// the component runtime, walked through the current value's descriptor.
// Embedded structures add the differences of their own fields under their
// own field names; a changed sequence is one difference without values.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/exception.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/variant.h"

namespace statistics {

inline constexpr const char* kSettingsComparerSource = "oru_settings_comparer/oru_settings_comparer";
inline constexpr const char* kSettingsComparerFieldsSource = "oru_settings_comparer/detail/fields";

// A difference without values has both variants empty.
struct SettingsDiff {
  oru::string8_t name;
  oru::variant_t old_value;
  oru::variant_t new_value;
};
using SettingsDiffs = std::vector<SettingsDiff>;

// A field the comparer cannot handle.
class UnsupportedFieldError : public oru::ExceptionBase<UnsupportedFieldError, oru::ResultCodeException> {
 public:
  UnsupportedFieldError(const oru::SerObjDescriptor* structure, const oru::SerFieldDescriptor* field,
                        const char* file, uint32_t line) noexcept;
  const char* what() const noexcept override { return "UnsupportedFieldError"; }
  // "\"Unsupported field type\" struct 'S': field 'f' (flags 0x..., id 0x...):
  // " and the result's description.
  oru::string16_t GetMessageText() const override;

  const oru::SerObjDescriptor* structure() const noexcept { return m_structure; }
  const oru::SerFieldDescriptor* field() const noexcept { return m_field; }

 private:
  const oru::SerObjDescriptor* m_structure;
  const oru::SerFieldDescriptor* m_field;
};

// Never throws: a failure is traced at 300 and what was found up to it is
// answered. Values of two structure types give one difference, without
// values, named after the current value's structure.
SettingsDiffs GetSettingsDiffs(oru::ITracer* tracer, oru::IAllocator* allocator, ::IMetaInfoProvider* provider,
                               const oru::anydescrptr_holder_t<>& current, const oru::anydescrptr_holder_t<>& next);

// Appends the differences of one structure; throws what it does not handle.
void GetSettingsDiffsImpl(oru::ITracer* tracer, oru::IAllocator* allocator, ::IMetaInfoProvider* provider,
                          const void* current, const void* next, const oru::SerObjDescriptor* descriptor,
                          SettingsDiffs& out);

}  // namespace statistics
