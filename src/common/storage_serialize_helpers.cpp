#include "common/storage_serialize_helpers.h"

#include "common/json_read_helpers.h"

#include <string>

#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace dnx_tools {

namespace {

constexpr const char* kSource = "dnx_tools/storage_serialize_helpers";
constexpr uint32_t kNoIndex = 0xFFFFFFFF;

void AppendNarrow(oru::string16_t& message, const oru::string8_t& text) {
  oru::string16_t wide;
  if (oru::text::Convert(text.data(), text.data() + text.size(), wide) < 0) {
    wide.clear();
    for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  message.append(wide);
}

}  // namespace

oru::string16_t FormatSerializationError(const char16_t* operation, oru::IObject* error) {
  oru::string16_t message(operation != nullptr ? operation : u"");
  if (error == nullptr) return message;
  oru::objptr_t<oru::ISerializationErrorInfo> info;
  if (error->QueryInterface(oru::ISerializationErrorInfo::iid, info.put_void()) < 0 || !info) return message;
  oru::string8_t object_name;
  oru::string8_t field_name;
  uint32_t index = kNoIndex;
  if (info->GetErrorInfo(&object_name, &field_name, &index) < 0) return message;
  message.append(u", Object name: ");
  AppendNarrow(message, object_name);
  message.append(u", Field name: ");
  AppendNarrow(message, field_name);
  if (index != kNoIndex) {
    message.append(u", Index: ");
    const std::string digits = std::to_string(index);
    for (const char c : digits) message.push_back(static_cast<char16_t>(c));
  }
  return message;
}

namespace {
oru::objptr_t<oru::IStorageSerializer2> GetSerializer(oru::IServiceLocator* locator) {
  oru::IStorageSerializer2* raw = nullptr;
  const oru::result_t got = oru::GetInterface<oru::IStorageSerializer2>(locator, &raw);
  const oru::objptr_t<oru::IStorageSerializer2> serializer(raw);
  if (got < 0 || !serializer) {
    oru::ThrowSystemException(kSource, __LINE__, got < 0 ? got : oru::MakeResult(0x80000040),
                              u"Failed to get oru::IStorageSerializer2");
  }
  return serializer;
}
}  // namespace

void Serialize(oru::IServiceLocator* locator, const oru::anydescrptr_holder_t<>& value, oru::IStorage* storage,
               uint32_t mode) {
  const oru::objptr_t<oru::IStorageSerializer2> serializer = GetSerializer(locator);
  oru::objptr_t<oru::IObject> error;
  const oru::result_t rc = serializer->Serialize(&value, storage, mode, error.put());
  if (rc < 0) oru::ThrowSystemException(kSource, __LINE__, rc, FormatSerializationError(u"Serialize", error.get()));
  const oru::result_t flushed = storage->Flush();
  if (flushed < 0) oru::ThrowSystemException(kSource, __LINE__, flushed, u"IStorage::Flush");
}

void Deserialize(oru::IServiceLocator* locator, const oru::anydescrptr_holder_t<>& value, oru::IStorage* storage) {
  const oru::objptr_t<oru::IStorageSerializer2> serializer = GetSerializer(locator);
  oru::objptr_t<oru::IObject> error;
  const oru::result_t rc = serializer->Deserialize(&value, storage, 5, error.put());
  if (rc != 0) oru::ThrowSystemException(kSource, __LINE__, rc, FormatSerializationError(u"Deserialize", error.get()));
}

}  // namespace dnx_tools
