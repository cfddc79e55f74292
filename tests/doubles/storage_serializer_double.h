// Doubles of the host's storage serializer (IStorageSerializer2 0x7CC64BFF),
// its error information (0xFEC74DE4) and the module's JSON storage factory
// (0x2D52630A), for tests of the serialization helpers and their callers.
// Each records its calls and answers a chosen code; the serializer can hand
// out an error object on failure and fail only from its n-th call on. Not
// part of the module object count; the test owns them (Release never
// deletes). Not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/json_storage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru::test {

class SerializationErrorDouble : public UncountedObjectImpl<ISerializationErrorInfo> {
 public:
  SerializationErrorDouble(std::string object, std::string field, uint32_t index)
      : m_object(std::move(object)), m_field(std::move(field)), m_index(index) {}
  result_t Reserved3() override { return static_cast<result_t>(0x80000043); }
  result_t GetErrorInfo(string8_t* object_name, string8_t* field_name, uint32_t* index) override {
    object_name->assign(m_object.data(), static_cast<uint32_t>(m_object.size()));
    field_name->assign(m_field.data(), static_cast<uint32_t>(m_field.size()));
    *index = m_index;
    return 0;
  }
  using UncountedObjectImpl<ISerializationErrorInfo>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  std::string m_object;
  std::string m_field;
  uint32_t m_index;
};

class StorageSerializerDouble : public UncountedObjectImpl<IStorageSerializer2> {
 public:
  struct Call {
    bool serialize;  // else Deserialize
    const void* value;
    const SerObjDescriptor* descriptor;
    IStorage* storage;
    uint32_t mode;
    bool error_asked;
  };

  result_t Serialize(const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode, IObject** error) override {
    return Record(true, value, storage, mode, error);
  }
  result_t Deserialize(const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode,
                       IObject** error) override {
    return Record(false, value, storage, mode, error);
  }

  // Calls from the n-th on (1: every call) answer `result`, handing out
  // `error` when one is given and asked for.
  void FailFrom(uint32_t nth, result_t result, IObject* error = nullptr) {
    m_fail_from = nth;
    m_result = result;
    m_error = error;
  }
  const std::vector<Call>& calls() const { return m_calls; }
  using UncountedObjectImpl<IStorageSerializer2>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  result_t Record(bool serialize, const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode,
                  IObject** error) {
    m_calls.push_back(Call{serialize, value->value(), value->descriptor(), storage, mode, error != nullptr});
    if (m_fail_from == 0 || m_calls.size() < m_fail_from) return 0;
    if (error != nullptr && m_error != nullptr) {
      m_error->AddRef();
      *error = m_error;
    }
    return m_result;
  }

  std::vector<Call> m_calls;
  uint32_t m_fail_from = 0;
  result_t m_result = 0;
  IObject* m_error = nullptr;
};

// Hands out a chosen storage (or fails) and records the options it got.
class JsonStorageFactoryDouble : public UncountedObjectImpl<IJsonStorageFactory> {
 public:
  explicit JsonStorageFactoryDouble(IStorage* storage) : m_storage(storage) {}

  result_t CreateJsonStorage(IIO* io, const JsonStorageOptions* options, IStorage** storage) override {
    ios.push_back(io);
    this->options.push_back(*options);
    if (result < 0) return result;
    m_storage->AddRef();
    *storage = m_storage;
    return 0;
  }
  result_t OpenJsonStorage(IIO*, uint32_t, const JsonStorageOptions*, IStorage**) override {
    return static_cast<result_t>(0x80000043);
  }

  std::vector<IIO*> ios;
  std::vector<JsonStorageOptions> options;
  result_t result = 0;

 protected:
  void DeleteThis() override {}

 private:
  IStorage* m_storage;
};

}  // namespace oru::test
