#include "core/support/formatting.h"

#include "common/memory_io.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace platform::helpers {
namespace {

constexpr uint32_t kLineStringIO = 29;
constexpr uint32_t kLineJsonStorage = 36;
constexpr uint32_t kLineSerializer = 15;
constexpr uint32_t kLineSerialize = 16;

void CheckResult(oru::result_t result, uint32_t line) {
  if (result < 0) throw oru::CheckResultFailedException(kFormattingSource, line, result);
}

}  // namespace

oru::result_t CreateStringIO(oru::string8_t* text, oru::IIO** io) noexcept {
  return dnx_tools::CreateIOFromBuffer(text, io);
}

void WriteValueToStorage(oru::IServiceLocator* locator, oru::IStorage* storage, const void* value,
                         const oru::SerObjDescriptor* descriptor) {
  oru::objptr_t<oru::IStorageSerializer2> serializer;
  {
    auto factory = oru::GetInterfaceChecked<oru::IStorageSerializerFactory>(locator);
    CheckResult(factory->CreateStorageSerializer(0, 1, serializer.put()), kLineSerializer);
  }
  // A reference to the caller's value: no allocator, so nothing is owned.
  const oru::anydescrptr_holder_t<> reference(const_cast<void*>(value), descriptor, nullptr);
  CheckResult(serializer->Serialize(&reference, storage, 0, nullptr), kLineSerialize);
  storage->Flush();  // a failing flush shows in the text, which is all a caller gets
}

oru::string8_t& FormatObject(oru::IServiceLocator* locator, oru::string8_t& out, const void* value,
                             const oru::SerObjDescriptor* descriptor, uint8_t flag) {
  out.clear();
  oru::objptr_t<oru::IIO> io;
  CheckResult(CreateStringIO(&out, io.put()), kLineStringIO);
  oru::JsonStorageOptions options;
  options.flag = flag;
  oru::objptr_t<oru::IStorage> storage;
  {
    auto factory = oru::GetInterfaceChecked<oru::IJsonStorageFactory2>(locator);
    CheckResult(factory->CreateJsonStorage(io.get(), &options, 1, storage.put()), kLineJsonStorage);
  }
  WriteValueToStorage(locator, storage.get(), value, descriptor);
  return out;
}

oru::string8_t& FormatObject(oru::string8_t& out, const void* value, const oru::SerObjDescriptor* descriptor,
                             uint8_t flag) {
  return FormatObject(bv_oru::GetHostServiceLocator(), out, value, descriptor, flag);
}

}  // namespace platform::helpers
