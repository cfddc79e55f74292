/*
 * Connects a JSON storage factory, looked up in the service locator on each call, with an I/O
 * object and the storage serializer. SerializeToJsonText runs the whole path: it wraps the
 * caller's string in a memory I/O object, opens a storage over it and serializes into that.
 * Failing result codes are thrown as system exceptions.
 */
#include "common/json_helpers.h"

#include "common/memory_io.h"
#include "common/json_read_helpers.h"
#include "common/storage_serialize_helpers.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace dnx_tools {

namespace {
constexpr const char* kSource = "dnx_tools/json_helpers";

oru::objptr_t<oru::IJsonStorageFactory> GetFactory(oru::IServiceLocator* locator) {
  oru::IJsonStorageFactory* raw = nullptr;
  const oru::result_t got = oru::GetInterface<oru::IJsonStorageFactory>(locator, &raw);
  const oru::objptr_t<oru::IJsonStorageFactory> factory(raw);
  // A lookup that reports success but yields no pointer is a failure too; having no failing code
  // of its own, it is thrown as 0x80000040.
  if (got < 0 || !factory) {
    oru::ThrowSystemException(kSource, __LINE__, got < 0 ? got : oru::MakeResult(0x80000040),
                              u"Failed to get oru::IJsonStorageFactory");
  }
  return factory;
}
}  // namespace

oru::objptr_t<oru::IStorage> CreateJsonStorage(oru::IServiceLocator* locator, oru::IIO* io,
                                               const oru::JsonStorageOptions& options) {
  const oru::objptr_t<oru::IJsonStorageFactory> factory = GetFactory(locator);
  oru::objptr_t<oru::IStorage> storage;
  const oru::result_t rc = factory->CreateJsonStorage(io, &options, storage.put());
  if (rc < 0 || !storage) {
    oru::ThrowSystemException(kSource, __LINE__, rc < 0 ? rc : oru::MakeResult(0x80000040), u"CreateJsonStorage");
  }
  return storage;
}

oru::objptr_t<oru::IStorage> OpenJsonStorage(oru::IServiceLocator* locator, oru::IIO* io) {
  const oru::objptr_t<oru::IJsonStorageFactory> factory = GetFactory(locator);
  const oru::JsonStorageOptions options{};
  oru::objptr_t<oru::IStorage> storage;
  const oru::result_t rc = factory->OpenJsonStorage(io, 1, &options, storage.put());
  if (rc < 0 || !storage) {
    oru::ThrowSystemException(kSource, __LINE__, rc < 0 ? rc : oru::MakeResult(0x80000040), u"OpenJsonStorage");
  }
  return storage;
}

void SerializeToJsonText(oru::IServiceLocator* locator, const oru::anydescrptr_holder_t<>& value,
                         const oru::JsonStorageOptions& options, oru::string8_t* out) {
  // Gives the same code and text as CreateIOFromBuffer would for a null buffer, but has to come
  // first because clear() dereferences out.
  if (out == nullptr) oru::ThrowSystemException(kSource, __LINE__, oru::MakeResult(0x80000046), u"CreateIOFromBuffer");
  // The I/O object writes from position 0 and does not shorten the text: 20 new bytes over 50 old
  // ones would leave 30 stale bytes behind the document.
  out->clear();
  oru::objptr_t<oru::IIO> io;
  const oru::result_t made = CreateIOFromBuffer(out, io.put());
  if (made < 0) oru::ThrowSystemException(kSource, __LINE__, made, u"CreateIOFromBuffer");
  // Declared after io, so it is released first, while io still holds its reference.
  oru::objptr_t<oru::IStorage> storage = CreateJsonStorage(locator, io.get(), options);
  Serialize(locator, value, storage.get(), options.flag != 0 ? 5 : 4);
}

}  // namespace dnx_tools
